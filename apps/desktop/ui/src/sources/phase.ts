import { useEffect, useRef, useState } from 'preact/hooks';
import { commands } from '../contract/commands';
import { isStateEvent, subscribe } from '../contract/events';
import type { StateEvent } from '../contract/records';

export const IDLE_STATE: StateEvent = { phase: 'idle', message: null, text: null, stats: null };

/** A level from an event: null and anything that is not a finite number count as 0. */
export function levelOf(payload: unknown): number {
  return typeof payload === 'number' && Number.isFinite(payload) ? Math.min(1, Math.max(0, payload)) : 0;
}

export interface PhaseSource {
  state: StateEvent;
  /** The latest input level; read on animation frames, so it never redraws. */
  level: { current: number };
}

/**
 * The dictation phase. `askCore` loads the phase at start; the overlay
 * follows the events only.
 */
export function usePhaseSource(askCore = true): PhaseSource {
  const [state, setState] = useState<StateEvent>(IDLE_STATE);
  const level = useRef(0);
  useEffect(() => {
    let live = true;
    if (askCore) {
      commands.getPhase().then(
        (phase) => live && setState({ ...IDLE_STATE, phase }),
        () => {},
      );
    }
    const offs = [
      subscribe('state', (next) => isStateEvent(next) && setState(next)),
      subscribe('level', (value) => (level.current = levelOf(value))),
    ];
    return () => {
      live = false;
      offs.forEach((off) => off());
    };
  }, [askCore]);
  return { state, level };
}
