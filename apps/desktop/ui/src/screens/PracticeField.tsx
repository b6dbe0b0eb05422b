import { useEffect, useRef, useState } from 'preact/hooks';
import type { Settings } from '../contract/records';
import { Keycaps } from '../controls/Keycaps';
import { LevelBars } from '../overlay/LevelBars';
import type { PhaseSource } from '../sources/phase';

const BUSY = new Set(['listening', 'transcribing', 'pasting']);

/**
 * A plain text field to try dictation in. `onFirstDictation` is called once,
 * the first time a dictation completes while the field is shown.
 */
export function PracticeField({
  shortcut,
  activation,
  phase,
  onFirstDictation,
}: {
  shortcut: string;
  activation: Settings['activation'];
  phase: PhaseSource;
  onFirstDictation?: () => void;
}) {
  const [text, setText] = useState('');
  const [seen, setSeen] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const { state, level } = phase;
  const callback = useRef(onFirstDictation);
  callback.current = onFirstDictation;

  useEffect(() => {
    if (state.phase === 'done' && !seen) {
      setSeen(true);
      callback.current?.();
    }
  }, [state.phase, seen]);

  const verb = activation === 'push-to-talk' ? 'hold' : 'press';
  const listening = state.phase === 'listening';
  return (
    <div class={listening ? 'practice practice-live' : 'practice'}>
      <textarea
        ref={area}
        class="practice-text"
        rows={4}
        spellcheck={false}
        aria-label="Practice field"
        value={text}
        onInput={(event) => setText(event.currentTarget.value)}
      />
      {text === '' && !BUSY.has(state.phase) && (
        <div class="practice-prompt" aria-hidden="true">
          Click here, then {verb} <Keycaps shortcut={shortcut} /> and say something
        </div>
      )}
      <div class="practice-status">
        <PracticeStatus phase={state.phase} message={state.message} seen={seen} level={level} />
        {text !== '' && (
          <button
            type="button"
            class="btn btn-ghost btn-sm practice-clear"
            onClick={() => {
              setText('');
              area.current?.focus();
            }}
          >
            Clear
          </button>
        )}
      </div>
    </div>
  );
}

function PracticeStatus({
  phase,
  message,
  seen,
  level,
}: {
  phase: string;
  message: string | null;
  seen: boolean;
  level: { current: number };
}) {
  if (phase === 'listening') {
    return (
      <span class="practice-line">
        <span class="live-dot" aria-hidden="true" />
        Listening
        <LevelBars level={level} />
      </span>
    );
  }
  if (phase === 'transcribing' || phase === 'pasting') {
    return <span class="practice-line">{message || 'Transcribing…'}</span>;
  }
  if (phase === 'error') return <span class="practice-line practice-error">{message}</span>;
  if (seen) return <span class="practice-line practice-done">That's it. It works the same in every app.</span>;
  return <span />;
}
