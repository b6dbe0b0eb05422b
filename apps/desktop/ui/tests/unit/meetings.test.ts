import { describe, expect, it } from 'vitest';
import type { MeetingListItem, MeetingState, MeetingView } from '../../src/contract/records';
import {
  barPercent,
  canRetry,
  canWriteNotes,
  detailMeta,
  diarizationNote,
  groupByDay,
  notesFooter,
  notesForm,
  rowBadge,
  rowMeta,
  speakerNamer,
  stageLabel,
  statusLabel,
} from '../../src/meetings/meetingText';
import { inlineRuns, parseNotes } from '../../src/meetings/notes';
import { meetingState } from '../records';

const item = (id: number, extra: Partial<MeetingListItem> = {}): MeetingListItem => ({
  id,
  title: 'Standup',
  titleSource: 'default',
  startedMs: new Date(2026, 2, 10, 9, 30).getTime(),
  durationMs: 125_000,
  status: 'done',
  error: null,
  speakers: 2,
  words: 340,
  hasAudio: false,
  diarization: 'done',
  summary: 'unavailable',
  ...extra,
});

const view = (extra: Partial<MeetingView> = {}, summary: Partial<MeetingListItem> = {}): MeetingView => {
  const listed = item(7, summary);
  return {
    meeting: {
      id: 7,
      title: listed.title,
      titleSource: listed.titleSource,
      startedMs: listed.startedMs,
      durationMs: listed.durationMs,
      status: listed.status,
      error: null,
      transcriber: 'local:small',
      diarizer: null,
      diarization: listed.diarization,
      summary: listed.summary,
      segments: [],
      turns: [],
      speakers: [],
      speakerNames: {},
      audioPath: null,
    },
    summary: listed,
    paragraphs: [],
    speakers: [],
    notes: null,
    notesStale: false,
    ...extra,
  };
};

describe('labels', () => {
  it.each([
    ['recording', 'Transcribing', 'Recording'],
    ['transcribing', 'Transcribing', 'Transcribing'],
    ['diarizing', 'Labelling speakers', 'Labelling speakers'],
    ['summarizing', 'Writing notes', 'Writing notes'],
    ['done', 'Transcribing', 'done'],
    ['exporting', 'Transcribing', 'exporting'],
  ])('%s: card %s, badge %s', (stage, card, badge) => {
    expect(stageLabel(stage)).toBe(card);
    expect(statusLabel(stage)).toBe(badge);
  });

  it.each([
    [0, 2],
    [0.4, 2],
    [2, 2],
    [57, 57],
    [100, 100],
    [140, 100],
  ])('a bar at %d%% is filled to %d%%', (percent, fill) => expect(barPercent(percent)).toBe(fill));
});

describe('grouping by day', () => {
  const now = new Date(2026, 2, 10, 18, 0);
  it('keeps list order and puts each meeting under its local calendar day', () => {
    const items = [
      item(5, { startedMs: new Date(2026, 2, 10, 0, 5).getTime() }),
      item(4, { startedMs: new Date(2026, 2, 9, 23, 55).getTime() }),
      item(3, { startedMs: new Date(2026, 2, 9, 8, 0).getTime() }),
      item(2, { startedMs: new Date(2026, 2, 3, 12, 0).getTime() }),
    ];
    const groups = groupByDay(items, now, 'en-GB');
    expect(groups.map((g) => [g.label, g.items.map((i) => i.id)])).toEqual([
      ['Today', [5]],
      ['Yesterday', [4, 3]],
      ['Tuesday 3 March', [2]],
    ]);
  });

  it('gives nothing for an empty list', () => expect(groupByDay([], now)).toEqual([]));
});

describe('meeting rows', () => {
  it.each<[string, Partial<MeetingListItem>, number | null, ReturnType<typeof rowBadge>]>([
    ['done', {}, null, { tone: 'accent', icon: 'laptop', text: 'On this computer' }],
    [
      'failed with a reason',
      { status: 'failed', error: 'Recording failed: disk full' },
      null,
      { tone: 'danger', icon: 'warning', text: 'Recording failed: disk full' },
    ],
    [
      'failed without a reason',
      { status: 'failed', error: null },
      null,
      { tone: 'danger', icon: 'warning', text: 'Failed' },
    ],
    ['the live one diarizing', { status: 'diarizing' }, 1, { tone: 'warn', icon: null, text: 'Labelling speakers' }],
    [
      'unfinished while another is live',
      { status: 'transcribing' },
      9,
      { tone: 'warn', icon: null, text: 'Interrupted' },
    ],
    ['unfinished with nothing live', { status: 'recording' }, null, { tone: 'warn', icon: null, text: 'Interrupted' }],
  ])('badge of a meeting %s', (_name, extra, liveId, badge) => {
    expect(rowBadge(item(1, extra), liveId)).toEqual(badge);
  });

  it.each<[Partial<MeetingListItem>, string[]]>([
    [{}, ['2m 5s', '340 words', '2 speakers']],
    [{ speakers: 1 }, ['2m 5s', '340 words', '1 speaker']],
    [{ speakers: 0 }, ['2m 5s', '340 words']],
    [{ status: 'failed' }, ['2m 5s']],
    [{ status: 'transcribing' }, ['2m 5s']],
  ])('meta of %o', (extra, tail) => {
    const parts = rowMeta(item(1, extra), 'en-GB');
    expect(parts[0]).toBe('09:30');
    expect(parts.slice(1)).toEqual(tail);
  });

  it.each<[string, Partial<MeetingListItem>, number | undefined, string[]]>([
    ['being recorded: the live length', { status: 'recording', durationMs: 0 }, 65_000, ['1m 5s']],
    ['cut off, length unknown: none', { status: 'failed', durationMs: 0 }, undefined, []],
    ['cut off, length from the recording', { status: 'failed', durationMs: 4000 }, undefined, ['4.0 s']],
    ['processing: its stored length', { status: 'transcribing', durationMs: 4000 }, 99_000, ['4.0 s']],
  ])('length of a meeting %s', (_name, extra, liveMs, tail) => {
    expect(rowMeta(item(1, extra), 'en-GB', liveMs).slice(1)).toEqual(tail);
  });

  it.each<[Partial<MeetingListItem>, boolean]>([
    [{ status: 'failed', hasAudio: true }, true],
    [{ status: 'failed', hasAudio: false }, false],
    [{ status: 'done', hasAudio: true }, false],
  ])('try again for %o: %s', (extra, offered) => expect(canRetry(item(1, extra))).toBe(offered));
});

describe('detail view', () => {
  it('meta line names the day, the time, the length, the words and a kept recording', () => {
    const now = new Date(2026, 2, 10, 18, 0);
    expect(detailMeta(view(), now, 'en-GB')).toEqual(['Today 09:30', '2m 5s', '340 words']);
    const kept = view();
    kept.meeting.audioPath = '/data/meetings/7.wav';
    expect(detailMeta(kept, now, 'en-GB')).toEqual(['Today 09:30', '2m 5s', '340 words', 'Recording kept']);
  });

  it.each<[string, Partial<MeetingView>, Partial<MeetingListItem>, MeetingState, boolean, string]>([
    ['done, model ready, nothing live', {}, {}, meetingState(), true, 'offer'],
    ['model missing', {}, {}, meetingState({ summarizerAvailable: false }), false, 'hidden'],
    ['another meeting live', {}, {}, meetingState({ id: 9, stage: 'recording' }), false, 'hidden'],
    ['meeting failed', {}, { status: 'failed' }, meetingState(), false, 'hidden'],
    [
      'notes present, model missing',
      { notes: '- a' },
      {},
      meetingState({ summarizerAvailable: false }),
      false,
      'notes',
    ],
    [
      'summary failed, model missing',
      {},
      { summary: { failed: 'out of memory' } },
      meetingState({ summarizerAvailable: false }),
      false,
      'failed',
    ],
    [
      'summary failed, notes kept',
      { notes: '- a' },
      { summary: { failed: 'cancelled' } },
      meetingState(),
      true,
      'failed',
    ],
  ])('notes section when %s', (_name, extra, summary, state, canWrite, form) => {
    const v = view(extra, summary);
    expect(canWriteNotes(v, state)).toBe(canWrite);
    expect(notesForm(v, canWriteNotes(v, state))).toBe(form);
  });

  it.each([
    [false, 'Gemma 4 E2B', 'Summarized on this computer by Gemma 4 E2B.'],
    [false, null, 'Summarized on this computer.'],
    [
      true,
      'Gemma 4 E2B',
      'The transcript changed after these notes were written. Summarized on this computer by Gemma 4 E2B.',
    ],
  ])('notes footer (stale %s, label %s)', (stale, label, text) => expect(notesFooter(stale, label)).toBe(text));

  const speaker = { speaker: 'S1', name: 'Ada', named: true };
  it.each([
    [
      'unavailable' as const,
      [],
      'No speaker labels: this build has no on-device diariser yet. The transcript is complete.',
    ],
    [{ failed: 'helper crashed' }, [speaker], "Speaker labelling didn't finish: helper crashed"],
    ['done' as const, [], 'The diariser found no distinct speakers in this recording.'],
    ['done' as const, [speaker], null],
  ])('diarization note of %o', (state, speakers, note) => expect(diarizationNote(state, speakers)).toBe(note));

  it('names paragraph speakers, "Unknown" for unlabelled ones, nothing without speakers', () => {
    const name = speakerNamer([speaker, { speaker: 'S2', name: 'Speaker 2', named: false }]);
    expect([name('S1'), name('S2'), name(null), name('S9')]).toEqual(['Ada', 'Speaker 2', 'Unknown', 'Unknown']);
    expect(speakerNamer([])(null)).toBeNull();
    expect(speakerNamer([])('S1')).toBeNull();
  });
});

describe('notes parsing', () => {
  it.each<[string, string, ReturnType<typeof parseNotes>]>([
    [
      'headings, lists and paragraphs',
      '## Decisions\n- Ship on **Friday**\n* Keep the beta\n\nWe talked\nabout pricing.\n#### Detail\n1. one\n2) two',
      [
        { kind: 'heading', level: 2, text: 'Decisions' },
        { kind: 'list', items: ['Ship on **Friday**', 'Keep the beta'] },
        { kind: 'paragraph', text: 'We talked about pricing.' },
        { kind: 'heading', level: 4, text: 'Detail' },
        { kind: 'list', items: ['one', 'two'] },
      ],
    ],
    [
      'an indented line without a marker continues the item',
      '- Alice will send\n    the draft by Monday\n- Bob reviews',
      [{ kind: 'list', items: ['Alice will send the draft by Monday', 'Bob reviews'] }],
    ],
    [
      'a heading closes the open paragraph and list',
      'intro\n# Title  \n+ item\n### Next',
      [
        { kind: 'paragraph', text: 'intro' },
        { kind: 'heading', level: 1, text: 'Title' },
        { kind: 'list', items: ['item'] },
        { kind: 'heading', level: 3, text: 'Next' },
      ],
    ],
    [
      'markers without space and seven hashes are plain text',
      '####### seven\n-dash\n**bold** start\n1.5 million',
      [{ kind: 'paragraph', text: '####### seven -dash **bold** start 1.5 million' }],
    ],
    ['blank and CRLF input', '\r\n  \r\n- a\r\n\r\n', [{ kind: 'list', items: ['a'] }]],
    ['markup stays text', '<script>alert(1)</script>', [{ kind: 'paragraph', text: '<script>alert(1)</script>' }]],
  ])('%s', (_name, markdown, blocks) => expect(parseNotes(markdown)).toEqual(blocks));

  it.each([
    ['plain', [{ text: 'plain', bold: false }]],
    [
      'a **b** c',
      [
        { text: 'a ', bold: false },
        { text: 'b', bold: true },
        { text: ' c', bold: false },
      ],
    ],
    [
      '**x****y**',
      [
        { text: 'x', bold: true },
        { text: 'y', bold: true },
      ],
    ],
    ['**not *bold***', [{ text: '**not *bold***', bold: false }]],
    ['****', [{ text: '****', bold: false }]],
    ['open **only', [{ text: 'open **only', bold: false }]],
    ['_em_ and `code` stay', [{ text: '_em_ and `code` stay', bold: false }]],
  ])('inline runs of %s', (text, runs) => expect(inlineRuns(text)).toEqual(runs));
});
