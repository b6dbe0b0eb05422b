import { useEffect } from 'preact/hooks';
import { Icon } from '../controls/Icon';

export const TOAST_MS = 6000;

/** An error for the user: shown until dismissed or for 6 s after it was set. */
export function ErrorToast({ error, onDismiss }: { error: string | null; onDismiss: () => void }) {
  useEffect(() => {
    if (error === null) return () => {};
    const timer = setTimeout(onDismiss, TOAST_MS);
    return () => clearTimeout(timer);
  }, [error, onDismiss]);
  if (error === null) return null;
  return (
    <div class="toast" role="alert">
      <span class="toast-text">{error}</span>
      <button type="button" class="toast-dismiss" aria-label="Dismiss" onClick={onDismiss}>
        <Icon name="x" size={14} />
      </button>
    </div>
  );
}
