import { dragWindow } from './drag';

/**
 * The first-run frame, shown until the settings say onboarded. Its steps
 * call `onComplete` once the core has stored the completion.
 */
export function Onboarding(_props: { onComplete: () => void }) {
  return (
    <div class="onboarding" data-screen="onboarding" onMouseDown={dragWindow}>
      <h1 class="screen-title">Vocira</h1>
    </div>
  );
}
