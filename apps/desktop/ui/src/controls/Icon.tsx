import { icons, type IconName } from '../icons';

/** One icon of the bundled family; the markup is our own, never outside text. */
export function Icon({ name, size = 16, class: className }: { name: IconName; size?: number; class?: string }) {
  return (
    <span
      class={className ? `icon ${className}` : 'icon'}
      style={{ width: `${size}px`, height: `${size}px` }}
      aria-hidden="true"
      dangerouslySetInnerHTML={{ __html: icons[name] }}
    />
  );
}
