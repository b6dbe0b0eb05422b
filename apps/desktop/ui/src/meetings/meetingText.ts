// What the meetings screens show for a meeting and the live state, kept apart
// from the views so each rule can be checked on its own.
import type {
  DiarizationState,
  MeetingListItem,
  MeetingSpeaker,
  MeetingState,
  MeetingStatus,
  MeetingView,
  SummaryState,
} from '../contract/records';
import { formatDayLabel, formatDuration, formatTimeOfDay } from '../format';
import { dayKey } from '../screens/insightsStats';
import type { BadgeTone } from '../controls/controls';

export const UNTITLED = 'Untitled meeting';

/** The record card's line while the core processes a recording. */
export function stageLabel(stage: string | null): string {
  if (stage === 'diarizing') return 'Labelling speakers';
  if (stage === 'summarizing') return 'Writing notes';
  return 'Transcribing';
}

export function statusLabel(status: string): string {
  switch (status) {
    case 'recording':
      return 'Recording';
    case 'transcribing':
      return 'Transcribing';
    case 'diarizing':
      return 'Labelling speakers';
    case 'summarizing':
      return 'Writing notes';
    default:
      return status;
  }
}

export const isFinished = (status: MeetingStatus | string) => status === 'done' || status === 'failed';

/** A bar's fill: never quite empty, so a started stage is visible. */
export const barPercent = (percent: number) => Math.min(100, Math.max(2, percent));

export interface MeetingGroup {
  label: string;
  items: MeetingListItem[];
}

/** Meetings under the day label of their start, in list order. */
export function groupByDay(items: MeetingListItem[], now: Date = new Date(), locale?: string): MeetingGroup[] {
  const groups: MeetingGroup[] = [];
  const byDay = new Map<string, MeetingGroup>();
  for (const item of items) {
    const key = dayKey(new Date(item.startedMs));
    let group = byDay.get(key);
    if (!group) {
      group = { label: formatDayLabel(item.startedMs, now, locale), items: [] };
      byDay.set(key, group);
      groups.push(group);
    }
    group.items.push(item);
  }
  return groups;
}

/**
 * The row's meta parts before its badge. The meeting being recorded shows
 * `liveMs`; a length not known yet (0) is left out.
 */
export function rowMeta(item: MeetingListItem, locale?: string, liveMs?: number): string[] {
  const length = item.status === 'recording' && liveMs !== undefined ? liveMs : item.durationMs;
  const parts = [formatTimeOfDay(item.startedMs, locale)];
  if (length > 0) parts.push(formatDuration(length));
  if (item.status === 'done') {
    parts.push(`${item.words} words`);
    if (item.speakers > 0) parts.push(`${item.speakers} ${item.speakers === 1 ? 'speaker' : 'speakers'}`);
  }
  return parts;
}

export type RowBadge = { tone: BadgeTone; icon: 'warning' | 'laptop' | null; text: string };

export function rowBadge(item: MeetingListItem, liveId: number | null): RowBadge {
  if (item.status === 'failed') return { tone: 'danger', icon: 'warning', text: item.error || 'Failed' };
  if (item.status === 'done') return { tone: 'accent', icon: 'laptop', text: 'On this computer' };
  // An unfinished meeting that is not the live one was cut short (a quit or a crash).
  return { tone: 'warn', icon: null, text: item.id === liveId ? statusLabel(item.status) : 'Interrupted' };
}

export const canRetry = (item: MeetingListItem) => item.status === 'failed' && item.hasAudio;

/** Notes can be asked for now: the model is there, the meeting is done and nothing else runs. */
export function canWriteNotes(view: MeetingView, live: MeetingState): boolean {
  return live.summarizerAvailable && view.summary.status === 'done' && live.id === null;
}

export const summaryFailure = (state: SummaryState): string | null =>
  typeof state === 'object' && 'failed' in state ? state.failed : null;

export type NotesForm = 'hidden' | 'failed' | 'notes' | 'offer';

export function notesForm(view: MeetingView, canWrite: boolean): NotesForm {
  if (summaryFailure(view.summary.summary) !== null) return 'failed';
  if (view.notes !== null) return 'notes';
  return canWrite ? 'offer' : 'hidden';
}

/**
 * Why the last try at new notes failed while the earlier notes were kept: a
 * finished meeting carries an error only after such a try.
 */
export function notesRetryFailure(view: MeetingView): string | null {
  return view.notes !== null && view.summary.status === 'done' ? view.summary.error : null;
}

/** What a failed meeting's detail view says about it and its recording. */
export function processingFailure(item: MeetingListItem): { text: string; note: string } | null {
  if (item.status !== 'failed') return null;
  return {
    text: item.error || 'Failed',
    note: item.hasAudio
      ? 'The recording is kept, so you can try again.'
      : 'The recording wasn’t kept, so this meeting can’t be processed again.',
  };
}

export function notesFooter(stale: boolean, modelLabel: string | null): string {
  const made = modelLabel ? `Summarized on this computer by ${modelLabel}.` : 'Summarized on this computer.';
  return stale ? `The transcript changed after these notes were written. ${made}` : made;
}

export function diarizationNote(state: DiarizationState, speakers: MeetingSpeaker[]): string | null {
  if (state === 'unavailable') {
    return 'No speaker labels: this build has no on-device diariser yet. The transcript is complete.';
  }
  if (typeof state === 'object' && 'failed' in state) return `Speaker labelling didn't finish: ${state.failed}`;
  return speakers.length === 0 ? 'The diariser found no distinct speakers in this recording.' : null;
}

/** The detail view's meta parts. */
export function detailMeta(view: MeetingView, now: Date = new Date(), locale?: string): string[] {
  const started = view.meeting.startedMs;
  const parts = [`${formatDayLabel(started, now, locale)} ${formatTimeOfDay(started, locale)}`];
  if (view.meeting.durationMs > 0) parts.push(formatDuration(view.meeting.durationMs));
  parts.push(`${view.summary.words} words`);
  if (view.meeting.audioPath !== null) parts.push('Recording kept');
  return parts;
}

/** The name line of each paragraph: none when the meeting has no speakers at all. */
export function speakerNamer(speakers: MeetingSpeaker[]): (label: string | null) => string | null {
  if (speakers.length === 0) return () => null;
  const names = new Map(speakers.map((s) => [s.speaker, s.name]));
  return (label) => (label === null ? 'Unknown' : (names.get(label) ?? 'Unknown'));
}
