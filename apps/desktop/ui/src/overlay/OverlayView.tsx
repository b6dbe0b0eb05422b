import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { commands } from '../contract/commands';
import { isDeviceChange, isStateEvent, subscribe } from '../contract/events';
import type { DeviceChange, StateEvent } from '../contract/records';
import { IDLE_STATE, levelOf } from '../sources/phase';
import { Pill } from './Pill';
import { isNewPill, pillFor, type PillModel } from './pill';
import { CuePlayer, cueForPhaseChange } from './sounds';

export const NOTICE_MS = 4600;

/** The overlay window: one floating pill that follows the dictation. */
export function OverlayView() {
  const [state, setState] = useState<StateEvent>(IDLE_STATE);
  const [partial, setPartial] = useState('');
  const [notice, setNotice] = useState<DeviceChange | null>(null);
  const level = useRef(0);
  const sounds = useRef(true);
  const cues = useMemo(() => new CuePlayer(), []);

  useEffect(() => {
    let noticeTimer: ReturnType<typeof setTimeout> | undefined;
    let previous = IDLE_STATE.phase as string;
    const play = (cue: ReturnType<typeof cueForPhaseChange>) => {
      if (cue && sounds.current) cues.play(cue);
    };
    commands.getSettings().then(
      (settings) => (sounds.current = settings.sounds !== false),
      () => {},
    );
    const offs = [
      subscribe('state', (next) => {
        if (!isStateEvent(next)) return;
        play(cueForPhaseChange(previous, next.phase));
        previous = next.phase;
        if (next.phase === 'idle') setPartial('');
        setState(next);
      }),
      subscribe('level', (value) => (level.current = levelOf(value))),
      subscribe('partial', (text) => setPartial(typeof text === 'string' ? text : '')),
      subscribe('settings', (settings) => (sounds.current = settings?.sounds !== false)),
      subscribe('deviceChanged', (change) => {
        if (!isDeviceChange(change)) return;
        if (change.reason === 'airpods') play('notice');
        setNotice(change);
        clearTimeout(noticeTimer);
        noticeTimer = setTimeout(() => setNotice(null), NOTICE_MS);
      }),
    ];
    return () => {
      clearTimeout(noticeTimer);
      offs.forEach((off) => off());
    };
  }, [cues]);

  const pill = pillFor(state, partial, notice);
  const pillKey = usePillKey(pill, state.phase);
  return <div class="overlay-stage">{pill && <Pill key={pillKey} model={pill} level={level} />}</div>;
}

/** A key that changes whenever a new pill (with its entry animation) is due. */
function usePillKey(pill: PillModel | null, phase: string): number {
  const last = useRef<{ pill: PillModel | null; phase: string; key: number }>({ pill: null, phase: 'idle', key: 0 });
  const before = last.current;
  const key = isNewPill(before, { pill, phase }) ? before.key + 1 : before.key;
  last.current = { pill, phase, key };
  return key;
}
