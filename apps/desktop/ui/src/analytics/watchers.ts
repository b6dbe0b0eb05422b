// Watchers that turn history and meeting-list reloads into usage events.
import type { HistoryItem, MeetingListItem } from '../contract/records';
import { countWords } from '../format';
import type { EventProperties } from './client';

export interface Sent {
  event: string;
  properties: EventProperties;
}

/** Reports a new newest history item; only the newest is looked at. */
export class DictationWatcher {
  private lastId: number | null = null;

  see(history: HistoryItem[]): Sent[] {
    const newest = history[0];
    if (!newest) return [];
    const sent: Sent[] = [];
    if (this.lastId !== null && newest.id > this.lastId) {
      sent.push({
        event: 'dictation_completed',
        properties: { app: newest.appName ?? 'unknown', durationMs: newest.audioMs, words: countWords(newest.text) },
      });
    }
    this.lastId = newest.id;
    return sent;
  }
}

/** Reports meetings that became done after the first read. */
export class MeetingWatcher {
  private seen: Set<number> | null = null;

  see(meetings: MeetingListItem[]): Sent[] {
    const done = meetings.filter((meeting) => meeting.status === 'done');
    if (this.seen === null) {
      this.seen = new Set(done.map((meeting) => meeting.id));
      return [];
    }
    const sent: Sent[] = [];
    for (const meeting of done) {
      if (this.seen.has(meeting.id)) continue;
      this.seen.add(meeting.id);
      sent.push({ event: 'meeting_completed', properties: meetingProperties(meeting) });
    }
    return sent;
  }
}

function meetingProperties(meeting: MeetingListItem): EventProperties {
  const notes = typeof meeting.summary === 'object' && 'done' in meeting.summary ? meeting.summary.done : null;
  const diarization = typeof meeting.diarization === 'string' ? meeting.diarization : 'failed';
  return {
    durationMs: meeting.durationMs,
    speakers: meeting.speakers,
    words: meeting.words,
    summarized: notes !== null,
    summaryModel: notes?.model ?? 'none',
    summaryMs: notes?.durationMs ?? 0,
    summaryChunks: notes?.chunks ?? 0,
    diarization,
  };
}
