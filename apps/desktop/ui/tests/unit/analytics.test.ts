import { describe, expect, it } from 'vitest';
import type { HistoryItem, MeetingListItem } from '../../src/contract/records';
import { analyticsConfig } from '../../src/analytics/config';
import { DictationWatcher, MeetingWatcher } from '../../src/analytics/watchers';

const item = (id: number, extra: Partial<HistoryItem> = {}): HistoryItem => ({
  id,
  timestampMs: 0,
  text: 'three little words',
  rawText: '',
  appName: 'Mail',
  engine: 'local:small',
  audioMs: 2500,
  processingMs: 0,
  ...extra,
});

describe('DictationWatcher', () => {
  it.each([
    { name: 'first read only remembers', reads: [[2, 1]], sent: [[]] },
    { name: 'a newer newest item is reported', reads: [[2], [3, 2]], sent: [[], [3]] },
    { name: 'the same newest item is not reported again', reads: [[2], [2]], sent: [[], []] },
    { name: 'a smaller newest id (delete) is remembered silently', reads: [[5], [4], [5]], sent: [[], [], [5]] },
    { name: 'two new items between reads give one event', reads: [[1], [3, 2, 1]], sent: [[], [3]] },
    { name: 'an empty history remembers nothing', reads: [[], [7], [8]], sent: [[], [], [8]] },
  ])('$name', ({ reads, sent }) => {
    const watcher = new DictationWatcher();
    reads.forEach((ids, i) => {
      const events = watcher.see(ids.map((id) => item(id)));
      expect(events.map((e) => e.properties.durationMs !== undefined && ids[0])).toEqual(sent[i]);
    });
  });

  it('sends the app, the audio length and the word count, never the text', () => {
    const watcher = new DictationWatcher();
    watcher.see([item(1)]);
    expect(watcher.see([item(2, { appName: null })])).toEqual([
      { event: 'dictation_completed', properties: { app: 'unknown', durationMs: 2500, words: 3 } },
    ]);
  });
});

const meeting = (id: number, extra: Partial<MeetingListItem> = {}): MeetingListItem => ({
  id,
  title: 'Secret title',
  titleSource: 'default' as MeetingListItem['titleSource'],
  startedMs: 0,
  durationMs: 60_000,
  status: 'done' as MeetingListItem['status'],
  error: null,
  speakers: 2,
  words: 120,
  hasAudio: false,
  diarization: 'done',
  summary: 'unavailable',
  ...extra,
});

describe('MeetingWatcher', () => {
  it('never reports meetings done before the first read, nor failed ones', () => {
    const watcher = new MeetingWatcher();
    expect(watcher.see([meeting(1)])).toEqual([]);
    expect(watcher.see([meeting(1), meeting(2, { status: 'failed' as MeetingListItem['status'] })])).toEqual([]);
    const later = watcher.see([meeting(1), meeting(3)]);
    expect(later.map((e) => e.event)).toEqual(['meeting_completed']);
    expect(watcher.see([meeting(1), meeting(3)])).toEqual([]);
  });

  it.each([
    {
      name: 'failed summary and diarization',
      extra: { summary: { failed: 'x' }, diarization: { failed: 'y' } },
      props: { summarized: false, summaryModel: 'none', summaryMs: 0, summaryChunks: 0, diarization: 'failed' },
    },
    {
      name: 'done summary',
      extra: {
        summary: { done: { markdown: 'notes', model: 'gemma', generatedMs: 1, durationMs: 900, chunks: 2, transcriptFingerprint: 5 } },
        diarization: 'unavailable',
      },
      props: { summarized: true, summaryModel: 'gemma', summaryMs: 900, summaryChunks: 2, diarization: 'unavailable' },
    },
  ])('reports $name without title or notes', ({ extra, props }) => {
    const watcher = new MeetingWatcher();
    watcher.see([]);
    const [sent] = watcher.see([meeting(9, extra as Partial<MeetingListItem>)]);
    expect(sent!.properties).toEqual({ durationMs: 60_000, speakers: 2, words: 120, ...props });
  });
});

describe('analyticsConfig', () => {
  it.each([
    [undefined, undefined, null],
    ['https://e.example.org', undefined, null],
    [undefined, 'phc_key', null],
    ['https://e.example.org/path/', 'phc_key', { host: 'https://e.example.org', key: 'phc_key' }],
    ['http://e.example.org', 'phc_key', null],
    ['http://127.0.0.1:9999', 'phc_key', { host: 'http://127.0.0.1:9999', key: 'phc_key' }],
    ['not a url', 'phc_key', null],
  ])('%j with key %j', (host, key, config) => {
    expect(analyticsConfig(host, key)).toEqual(config);
  });
});
