import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { commands } from '../contract/commands';
import { subscribe } from '../contract/events';
import { Icon } from '../controls/Icon';
import { Keycaps } from '../controls/Keycaps';
import { candidateOfKey, isModifierCode, shortcutProblem } from './check';

const PRESS = 'Press your shortcut…';

/**
 * Records a new shortcut through the core's keyboard tap, or from the page's
 * own key events when the tap cannot be started. `onChange` resolves once
 * the core has stored the shortcut, or rejects with its refusal.
 */
export function ShortcutRecorder({
  shortcut,
  onChange,
  size = 'md',
}: {
  shortcut: string;
  onChange: (shortcut: string) => Promise<void>;
  size?: 'md' | 'lg';
}) {
  const [recording, setRecording] = useState(false);
  const [hint, setHint] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [fallback, setFallback] = useState(false);
  const latest = useRef({ shortcut, onChange });
  latest.current = { shortcut, onChange };
  const recordingNow = useRef(false);
  recordingNow.current = recording;

  // Leaving the screen while recording must hand the keys back: a tap left in
  // capture mode swallows the next press of the shortcut.
  useEffect(
    () => () => {
      if (recordingNow.current) commands.cancelHotkeyCapture().catch(() => {});
    },
    [],
  );

  const arm = useCallback(() => {
    commands.startHotkeyCapture().then(
      () => setFallback(false),
      () => setFallback(true),
    );
  }, []);

  const cancel = useCallback(() => {
    setRecording(false);
    setHint(null);
    commands.cancelHotkeyCapture().catch(() => {});
  }, []);

  const offer = useCallback(
    (candidate: string) => {
      const problem = shortcutProblem(candidate);
      if (problem) {
        setHint(problem);
        arm();
        return;
      }
      setRecording(false);
      setHint(null);
      setError(null);
      if (candidate === latest.current.shortcut) return;
      setSaving(true);
      latest.current
        .onChange(candidate)
        .catch((reason: unknown) => setError(typeof reason === 'string' ? reason : String(reason)))
        .finally(() => setSaving(false));
    },
    [arm],
  );

  // Set up as the recorder renders, not after the next frame: a key pressed as
  // soon as the caption says the page reads keys is read.
  useLayoutEffect(() => {
    if (!recording) return () => {};
    const onKey = (event: KeyboardEvent) => {
      // Nothing else on the page reacts to keys while recording.
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.key === 'Escape') {
        cancel();
        return;
      }
      if (!fallback) return;
      if (isModifierCode(event.code)) {
        setHint('Now press a key…');
        return;
      }
      const candidate = candidateOfKey(event);
      if (candidate) offer(candidate);
    };
    const onBlur = () => cancel();
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [recording, fallback, cancel, offer]);

  // Listening from the start: a subscription made only once recording has
  // begun is confirmed by the shell later, and a capture in between is lost.
  useEffect(
    () =>
      subscribe('hotkeyCaptured', (payload) => {
        if (!recordingNow.current || typeof payload !== 'string') return;
        if (payload === 'Escape') cancel();
        else offer(payload);
      }),
    [cancel, offer],
  );

  const start = (event: MouseEvent) => {
    setError(null);
    setHint(PRESS);
    setRecording(true);
    (event.currentTarget as HTMLElement).blur();
    arm();
  };

  const isFn = shortcut.trim().toLowerCase() === 'fn';
  return (
    <div class={`recorder recorder-${size}`}>
      <button
        type="button"
        class={recording ? 'recorder-button recorder-on' : 'recorder-button'}
        aria-label={recording ? 'Recording shortcut' : `Shortcut ${shortcut}. Click to change`}
        onClick={start}
      >
        {recording ? (
          <>
            <Icon name="keyboard" size={16} />
            <span class="recorder-hint">{hint ?? PRESS}</span>
          </>
        ) : (
          <>
            <Keycaps shortcut={shortcut} size={size} />
            <span class="recorder-change">{saving ? 'Saving…' : 'Change'}</span>
          </>
        )}
      </button>
      <div class="recorder-notes">
        {recording && (
          <p class="recorder-note">
            {fallback
              ? 'A combination like Ctrl+Alt+Space. Esc to cancel.'
              : 'A combination, or a modifier on its own — tap right Ctrl or right Alt. Esc to cancel.'}
          </p>
        )}
        {error && <p class="recorder-error">{error}</p>}
        {!recording && isFn && (
          <p class="recorder-note">
            The fn key doesn’t reach Linux. Pick a right-side modifier on its own, like right Ctrl.
          </p>
        )}
      </div>
    </div>
  );
}
