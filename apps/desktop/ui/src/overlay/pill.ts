// What the overlay pill shows, decided from the dictation state, the partial
// text and the device notice.
import type { DeviceChange, DictationStats, StateEvent } from '../contract/records';
import { formatDuration, wordsPerMinute } from '../format';
import type { IconName } from '../icons';

export type Tone = 'neutral' | 'good' | 'warn' | 'bad';

export type Lead =
  | { kind: 'live-dot' }
  | { kind: 'pulse-dots' }
  | { kind: 'check' }
  | { kind: 'icon'; icon: IconName };

export type MainLine =
  | { kind: 'text'; text: string }
  | { kind: 'level-bars' }
  /** A notice: the lead text, then the device name in full white. */
  | { kind: 'notice'; lead: string; device: string };

export interface PillModel {
  kind: 'phase' | 'notice';
  tone: Tone;
  lead: Lead;
  main: MainLine;
  detail: string | null;
  /** Open the detail at once instead of after a short pause. */
  immediate: boolean;
}

export const TAIL_CHARS = 46;

/** The end of the live transcript that fits on one line. */
export function partialTail(text: string): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  const chars = Array.from(flat);
  return chars.length <= TAIL_CHARS ? flat : `…${chars.slice(-TAIL_CHARS).join('')}`;
}

/** An error message split after its first sentence: the rest becomes the detail. */
export function splitMessage(message: string | null): { main: string; detail: string | null } {
  const text = message && message.trim() !== '' ? message : 'Something went wrong';
  const stop = text.indexOf('. ');
  if (stop < 0) return { main: text, detail: null };
  const detail = text.slice(stop + 2);
  return { main: text.slice(0, stop + 1), detail: detail.trim() === '' ? null : detail };
}

export function statsLine(stats: DictationStats): string {
  const parts = [stats.words === 1 ? '1 word' : `${stats.words} words`, formatDuration(stats.audioMs)];
  const wpm = wordsPerMinute(stats.words, stats.audioMs);
  if (wpm !== null) parts.push(`${wpm} wpm`);
  return parts.join(' · ');
}

const AIRPODS_DETAIL =
  'AirPods aren’t great for dictation — the mic drops to call quality, and the first word can cut off.';

export function noticePill(notice: DeviceChange): PillModel {
  const base = { kind: 'notice' as const, detail: null, immediate: false };
  const main = (lead: string): MainLine => ({ kind: 'notice', lead, device: notice.device });
  switch (notice.reason) {
    case 'airpods':
      return {
        ...base,
        tone: 'warn',
        lead: { kind: 'icon', icon: 'waveformBold' },
        main: main('Now on '),
        detail: AIRPODS_DETAIL,
      };
    case 'unavailable':
      return {
        ...base,
        tone: 'neutral',
        lead: { kind: 'icon', icon: 'microphoneSlash' },
        main: main('Microphone unplugged — now using '),
      };
    case 'restored':
      return { ...base, tone: 'good', lead: { kind: 'icon', icon: 'microphone' }, main: main('Back on ') };
    default:
      return { ...base, tone: 'good', lead: { kind: 'icon', icon: 'microphone' }, main: main('Switched to ') };
  }
}

export function phasePill(state: StateEvent, partial: string): PillModel {
  const base = { kind: 'phase' as const, detail: null, immediate: false };
  const tail = partialTail(partial);
  switch (state.phase) {
    case 'listening':
      return {
        ...base,
        tone: 'neutral',
        lead: { kind: 'live-dot' },
        main: tail ? { kind: 'text', text: tail } : { kind: 'level-bars' },
      };
    case 'transcribing':
    case 'pasting': {
      const fallback = state.phase === 'pasting' ? 'Pasting…' : 'Transcribing…';
      return {
        ...base,
        tone: 'neutral',
        lead: { kind: 'pulse-dots' },
        main: { kind: 'text', text: state.message || tail || fallback },
      };
    }
    case 'done':
      return {
        ...base,
        tone: 'good',
        lead: { kind: 'check' },
        main: { kind: 'text', text: state.text ?? '' },
        detail: state.stats ? statsLine(state.stats) : null,
      };
    default: {
      const { main, detail } = splitMessage(state.message);
      return {
        ...base,
        tone: 'bad',
        lead: { kind: 'icon', icon: 'warning' },
        main: { kind: 'text', text: main },
        detail,
        immediate: true,
      };
    }
  }
}

/** The pill to draw, or null when the overlay draws nothing. */
export function pillFor(state: StateEvent, partial: string, notice: DeviceChange | null): PillModel | null {
  if (state.phase !== 'idle') return phasePill(state, partial);
  return notice ? noticePill(notice) : null;
}

/**
 * Whether a change of what is drawn makes a new pill (with its entry
 * animation) rather than changing the one shown.
 */
export function isNewPill(before: { pill: PillModel | null; phase: string }, after: { pill: PillModel | null; phase: string }): boolean {
  if (!after.pill) return false;
  if (!before.pill || before.pill.kind !== after.pill.kind) return true;
  if (after.pill.kind === 'notice') return false;
  return before.phase !== after.phase && (before.phase === 'listening' || after.phase === 'listening');
}
