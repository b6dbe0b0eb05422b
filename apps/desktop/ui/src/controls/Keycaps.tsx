import { keycapLabels } from '../keycaps';

export function Keycaps({ shortcut, size = 'md' }: { shortcut: string; size?: 'md' | 'lg' }) {
  return (
    <span class={`keycaps keycaps-${size}`} aria-label={shortcut}>
      {keycapLabels(shortcut).map((label, i) => (
        <kbd key={i} class="keycap">
          {label}
        </kbd>
      ))}
    </span>
  );
}
