import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type {
  MeetingListItem,
  MeetingSpeaker,
  MeetingState,
  MeetingView,
  SpeakerModelStatus,
  SummaryModelStatus,
} from '../../src/contract/records';
import { APP_INFO, SETTINGS, animationsDone, framesDrawn, launch, mainReplies, open, type Opened } from './fixtures';
import type { MockState, Reply } from './mock-bridge';
import { meetingState } from '../records';

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

// The page clock starts at 2026-03-10T10:00:00Z.
const NOW = Date.parse('2026-03-10T10:00:00Z');
const DAY = 86_400_000;

const meeting = (id: number, extra: Partial<MeetingListItem> = {}): MeetingListItem => ({
  id,
  title: `Meeting ${id}`,
  titleSource: 'user',
  startedMs: NOW - 60 * 60_000,
  durationMs: 1_805_000,
  status: 'done',
  error: null,
  speakers: 2,
  words: 4210,
  hasAudio: false,
  diarization: 'done',
  summary: 'unavailable',
  ...extra,
});

const SPEAKERS: MeetingSpeaker[] = [
  { speaker: 'S1', name: 'Ada', named: true },
  { speaker: 'S2', name: 'Speaker 2', named: false },
];

const NOTES = [
  '## Decisions',
  '- Ship the beta on **Friday**',
  '- Keep <script>window.__injected = 1</script> out of the release',
  '  and tell support first',
  '',
  'The team agreed on **pricing** after a short debate.',
].join('\n');

function detail(item: MeetingListItem, extra: Partial<MeetingView> = {}): MeetingView {
  return {
    meeting: {
      id: item.id,
      title: item.title,
      titleSource: item.titleSource,
      startedMs: item.startedMs,
      durationMs: item.durationMs,
      status: item.status,
      error: item.error,
      transcriber: 'local:small',
      diarizer: 'pyannote',
      diarization: item.diarization,
      summary: item.summary,
      segments: [],
      turns: [],
      speakers: ['S1', 'S2'],
      speakerNames: { S1: 'Ada' },
      audioPath: null,
    },
    summary: item,
    paragraphs: [
      { startMs: 0, endMs: 9000, speaker: 'S1', text: 'Good morning, let us start with the release.' },
      { startMs: 9000, endMs: 15_000, speaker: 'S2', text: 'The beta build is ready <b>today</b>.' },
      { startMs: 65_000, endMs: 70_000, speaker: null, text: 'Someone off microphone.' },
    ],
    speakers: SPEAKERS,
    notes: null,
    notesStale: false,
    ...extra,
  };
}

const SPEAKER_MODEL: SpeakerModelStatus = { helperInstalled: true, installed: false, downloading: false, sizeBytes: 11_242_906 };
const SUMMARY_MODEL: SummaryModelStatus = {
  supported: true,
  unsupportedMessage: 'On-device meeting summaries need a Mac with at least 8 GB of memory.',
  installed: false,
  downloading: false,
  error: null,
  sizeBytes: 3_106_738_272,
  label: 'Gemma 4 E2B',
};

function meetingReplies(extra: Record<string, Reply> = {}): Record<string, Reply> {
  return mainReplies({
    get_app_info: { value: { ...APP_INFO, meetingsEnabled: true } },
    get_meeting_state: { value: meetingState() },
    list_meetings: { value: [] },
    get_speaker_model: { value: { ...SPEAKER_MODEL, installed: true } },
    get_summary_model: { value: { ...SUMMARY_MODEL, installed: true } },
    ...extra,
  });
}

async function openMeetings(replies: Record<string, Reply> = {}): Promise<Opened> {
  const opened = await open(browser, { label: 'main', replies: meetingReplies(replies), clock: true });
  await opened.page.locator('[data-section="meetings"]').click();
  await opened.page.locator('main [data-screen="meetings"]').waitFor();
  return opened;
}

async function screenshot(page: Page, name: string) {
  await animationsDone(page);
  await page.screenshot({ path: join(inject('artifacts'), name), fullPage: true });
}

const calls = async (mock: () => Promise<MockState>, command: string) =>
  (await mock()).calls.filter((c) => c.command === command).map((c) => c.args);

const setReply = (page: Page, command: string, reply: Reply) =>
  page.evaluate(([c, r]) => (window as any).__mock.setReply(c, r), [command, reply] as const);

/** Answers the next confirmation dialog with `accept`. */
const answerNextDialog = (page: Page, accept: boolean) =>
  page.once('dialog', (dialog) => void (accept ? dialog.accept() : dialog.dismiss()));

describe('meetings list', () => {
  it('groups meetings by day with their badges and actions (screenshot)', async () => {
    const items = [
      meeting(6, { title: 'Weekly planning', titleSource: 'generated', status: 'transcribing', startedMs: NOW - 60_000 }),
      meeting(5, { title: '', startedMs: NOW - 2 * 60 * 60_000, speakers: 1 }),
      meeting(4, { status: 'failed', error: 'Recording failed: disk full', hasAudio: true, startedMs: NOW - DAY }),
      meeting(3, { status: 'failed', error: null, hasAudio: false, startedMs: NOW - DAY - 60_000 }),
      meeting(2, { status: 'diarizing', startedMs: NOW - 5 * DAY }),
    ];
    const { page, mock, emit, errors } = await openMeetings({
      list_meetings: { value: items },
      get_meeting_state: { value: meetingState({ id: 6, stage: 'transcribing', percent: 41 }) },
      meeting_retry: { value: meetingState() },
      delete_meeting: { value: null },
    });
    await expect.poll(() => page.locator('.meeting-day-label').allTextContents()).toHaveLength(3);
    const days = await page.locator('.meeting-day-label').allTextContents();
    expect(days.slice(0, 2)).toEqual(['Today', 'Yesterday']);
    expect(days[2]).not.toMatch(/Today|Yesterday/);

    const row = (id: number) => page.locator(`.meeting-row[data-id="${id}"]`);
    const badge = async (id: number) => (await row(id).locator('.badge').textContent())?.trim();
    expect(await badge(6)).toBe('Transcribing');
    expect(await badge(5)).toBe('On this computer');
    expect(await badge(4)).toBe('Recording failed: disk full');
    expect(await badge(3)).toBe('Failed');
    expect(await badge(2)).toBe('Interrupted');
    expect(await row(5).locator('.meeting-title').textContent()).toBe('Untitled meeting');
    expect(await row(5).locator('.meeting-meta').textContent()).toMatch(
      /^\d{1,2}:\d\d( [AP]M)? · 30m 5s · 4210 words · 1 speaker · On this computer$/,
    );
    expect(await row(4).locator('.meeting-meta').textContent()).toMatch(/ · 30m 5s · Recording failed: disk full$/);
    const star = row(6).getByRole('img', { name: 'Title written by the summary model' });
    expect(await star.getAttribute('title')).toBe('Written by the summary model. Click the title to change it.');

    // Unfinished meetings cannot be opened; the live one cannot be deleted.
    expect(await row(6).locator('.meeting-open').isDisabled()).toBe(true);
    expect(await row(2).locator('.meeting-open').isDisabled()).toBe(true);
    expect(await row(6).getByRole('button', { name: 'Delete' }).count()).toBe(0);
    expect(await row(2).getByRole('button', { name: 'Delete' }).count()).toBe(1);
    // Try again only for a failed meeting whose recording was kept.
    expect(await row(4).getByRole('button', { name: 'Try again' }).count()).toBe(1);
    expect(await row(3).getByRole('button', { name: 'Try again' }).count()).toBe(0);
    expect(await row(5).getByRole('button', { name: 'Try again' }).count()).toBe(0);

    await page.locator('.record-card').waitFor();
    await screenshot(page, 'screen-meetings.png');

    await row(4).hover();
    await row(4).getByRole('button', { name: 'Try again' }).click();
    await expect.poll(() => calls(mock, 'meeting_retry')).toEqual([{ id: 4 }]);

    answerNextDialog(page, false);
    await row(3).getByRole('button', { name: 'Delete' }).click();
    answerNextDialog(page, true);
    await row(3).getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => calls(mock, 'delete_meeting')).toEqual([{ id: 3 }]);

    // The list follows "vocira://meetings" and the live id.
    await setReply(page, 'list_meetings', { value: [meeting(6, { status: 'diarizing', startedMs: NOW - 60_000 })] });
    await emit('vocira://meetings', null);
    await emit('vocira://meeting', meetingState({ id: null }));
    await expect.poll(() => badge(6)).toBe('Interrupted');
    expect(await row(6).getByRole('button', { name: 'Delete' }).count()).toBe(1);
    expect(errors).toEqual([]);
  });

  it('shows the empty box and the ready card', async () => {
    const { page } = await openMeetings();
    await page.getByText('No meetings yet').waitFor();
    expect(await page.locator('.empty-body').textContent()).toBe(
      'Press Record before the meeting starts. Transcripts stay on this computer.',
    );
    expect(await page.locator('.screen-subtitle').textContent()).toBe(
      'Record a conversation and get it back as a transcript with who said what. Nothing leaves this computer.',
    );
    expect(await page.locator('.record-card .record-line').textContent()).toBe('Ready to record');
  });
});

describe('record card', () => {
  it('follows the live stage and asks before discarding or stopping', async () => {
    const { page, emit, mock } = await openMeetings({
      get_settings: { value: { ...SETTINGS, inputDevice: 'USB Headset' } },
      meeting_start: { value: meetingState() },
      meeting_stop: { value: meetingState() },
      meeting_cancel: { value: meetingState() },
    });
    const card = page.locator('.record-card');
    await card.getByRole('button', { name: 'Record' }).click();
    await expect.poll(() => calls(mock, 'meeting_start')).toEqual([{}]);

    await emit('vocira://meeting', meetingState({ id: 8, stage: 'recording', elapsedMs: 3_725_400, level: 0.37 }));
    await expect.poll(() => card.locator('.record-line').textContent()).toBe('Recording · 1:02:05');
    expect(await card.locator('.record-device').textContent()).toBe('USB Headset');
    await expect.poll(() => card.locator('.level-fill').getAttribute('style')).toBe('width: 37%;');
    // A level that is not finite arrives as null and counts as 0.
    await emit('vocira://meeting', meetingState({ id: 8, stage: 'recording', elapsedMs: 3_726_000, level: null }));
    await expect.poll(() => card.locator('.level-fill').getAttribute('style')).toBe('width: 0%;');

    let asked = '';
    page.once('dialog', (dialog) => {
      asked = dialog.message();
      void dialog.dismiss();
    });
    await card.getByRole('button', { name: 'Discard' }).click();
    expect(asked).toBe('Discard this recording? Nothing has been transcribed yet.');
    expect(await calls(mock, 'meeting_cancel')).toEqual([]);
    await card.getByRole('button', { name: 'Stop' }).click();
    await expect.poll(() => calls(mock, 'meeting_stop')).toEqual([{}]);

    for (const [stage, label] of [
      ['transcribing', 'Transcribing…'],
      ['diarizing', 'Labelling speakers…'],
      ['summarizing', 'Writing notes…'],
    ] as const) {
      await emit('vocira://meeting', meetingState({ id: 8, stage, percent: 1 }));
      await expect.poll(() => card.locator('.record-line').textContent()).toBe(label);
      expect(await card.locator('.record-percent').textContent()).toBe('1%');
      expect(await card.locator('.stage-fill').getAttribute('style')).toBe('width: 2%;');
    }
    page.once('dialog', (dialog) => {
      asked = dialog.message();
      void dialog.accept();
    });
    await card.getByRole('button', { name: 'Stop processing' }).click();
    expect(asked).toBe('Stop processing? The recording is kept, so you can try again.');
    await expect.poll(() => calls(mock, 'meeting_cancel')).toEqual([{}]);

    await emit('vocira://meeting', meetingState());
    await expect.poll(() => card.locator('.record-line').textContent()).toBe('Ready to record');
  });

  it('shows a refusal in the error toast, which clears itself after 6 s', async () => {
    const { page } = await openMeetings({
      meeting_start: { error: 'A meeting is already being recorded.' },
    });
    await page.getByRole('button', { name: 'Record' }).click();
    const toast = page.getByRole('alert');
    await expect.poll(() => toast.textContent()).toBe('A meeting is already being recorded.');
    await page.clock.runFor(5000);
    expect(await toast.count()).toBe(1);
    // A new error restarts the 6 s.
    await page.getByRole('button', { name: 'Record' }).click();
    await page.clock.runFor(4000);
    expect(await toast.count()).toBe(1);
    await page.clock.runFor(2100);
    await expect.poll(() => toast.count()).toBe(0);

    await page.getByRole('button', { name: 'Record' }).click();
    await toast.waitFor();
    await toast.getByRole('button', { name: 'Dismiss' }).click();
    await expect.poll(() => toast.count()).toBe(0);
  });
});

describe('model offers', () => {
  it('speaker model: offer, a 0.4 % download as a 2 % bar, cancel, and a failed download', async () => {
    const { page, emit, mock } = await openMeetings({
      get_meeting_state: { value: meetingState({ diarizerAvailable: false }) },
      get_speaker_model: { value: SPEAKER_MODEL },
      download_speaker_model: { pending: true },
      cancel_model_download: { value: null },
    });
    const card = page.locator('.model-offer[data-model="Speaker labels"]');
    await card.waitFor();
    expect(await card.locator('.model-offer-text').textContent()).toBe(
      'Download the speaker model (11 MB) to see who said what. It runs on this computer and never learns who anyone is.',
    );
    await card.getByRole('button', { name: 'Download' }).click();
    await emit('vocira://model-progress', { model: 'speakers', downloaded: 4, total: 1000, done: false, error: null, cancelled: false });
    await expect.poll(() => card.locator('.record-percent').textContent()).toBe('0%');
    expect(await card.locator('.stage-fill').getAttribute('style')).toBe('width: 2%;');
    await card.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => calls(mock, 'cancel_model_download')).toEqual([{ id: 'speakers' }]);
    await card.getByRole('button', { name: 'Download' }).waitFor();

    await card.getByRole('button', { name: 'Download' }).click();
    await page.evaluate(() => (window as any).__mock.answer('download_speaker_model', { error: 'Download failed: 404' }));
    await expect.poll(() => card.locator('.model-offer-error').textContent()).toBe('Download failed: 404');
  });

  it.each([
    ['without a diariser program: a muted line', { helperInstalled: false }, false, true],
    ['hidden while speaker labels work', {}, true, false],
  ])('speaker labels %s', async (_name, status, diarizerAvailable, muted) => {
    const { page } = await openMeetings({
      get_meeting_state: { value: meetingState({ diarizerAvailable }) },
      get_speaker_model: { value: { ...SPEAKER_MODEL, ...status } },
    });
    await page.locator('.record-card').waitFor();
    if (muted) {
      await expect.poll(() => page.locator('.muted-line').textContent()).toBe(
        "Speaker labels need the on-device diariser, which this build doesn't include. Meetings are still transcribed in full.",
      );
      expect(await page.locator('.model-offer').count()).toBe(0);
    } else {
      await framesDrawn(page);
      expect(await page.locator('.model-offer, .muted-line').count()).toBe(0);
    }
  });

  it.each([
    ['offered', { meetingSummaries: true }, {}, true],
    ['hidden when not supported here', { meetingSummaries: true }, { supported: false }, false],
    ['hidden when installed', { meetingSummaries: true }, { installed: true }, false],
    ['hidden with summaries off', { meetingSummaries: false }, {}, false],
  ])('meeting notes card %s', async (_name, settings, status, shown) => {
    const { page } = await openMeetings({
      get_settings: { value: { ...SETTINGS, ...settings } },
      get_meeting_state: { value: meetingState({ summarizerAvailable: false }) },
      get_summary_model: { value: { ...SUMMARY_MODEL, ...status } },
    });
    await page.locator('.record-card').waitFor();
    const card = page.locator('.model-offer[data-model="Meeting notes"]');
    if (shown) {
      await expect.poll(() => card.locator('.model-offer-text').textContent()).toBe(
        'Download the Gemma 4 E2B model (3.1 GB) to get action points, decisions and a summary after each meeting. It runs on this computer.',
      );
    } else {
      await framesDrawn(page);
      expect(await card.count()).toBe(0);
    }
  });

  it('meeting notes card shows a failed download with its reason and offers it again', async () => {
    const { page, mock } = await openMeetings({
      get_settings: { value: { ...SETTINGS, meetingSummaries: true } },
      get_meeting_state: { value: meetingState({ summarizerAvailable: false }) },
      get_summary_model: { value: { ...SUMMARY_MODEL, error: 'No space left on device (os error 28)' } },
      download_summary_model: { value: null },
    });
    const card = page.locator('.model-offer[data-model="Meeting notes"]');
    await expect.poll(() => card.locator('.model-offer-error').textContent()).toBe(
      'No space left on device (os error 28)',
    );
    expect(await card.locator('.stage-track').count()).toBe(0);
    expect(await card.getByRole('button', { name: 'Cancel' }).count()).toBe(0);
    await card.getByRole('button', { name: 'Download' }).click();
    await expect.poll(() => calls(mock, 'download_summary_model')).toHaveLength(1);
  });
});

describe('meeting detail', () => {
  const done = meeting(5, { title: 'Release sync', summary: 'unavailable' });

  async function openDetail(view: MeetingView, replies: Record<string, Reply> = {}) {
    const opened = await openMeetings({
      list_meetings: { value: [view.summary] },
      get_meeting: { value: view },
      ...replies,
    });
    await opened.page.locator(`.meeting-row[data-id="${view.summary.id}"] .meeting-open`).click();
    await opened.page.locator('.meeting-detail .title-button').waitFor();
    return opened;
  }

  it('renders notes safely with lists and bold, speakers and the transcript (screenshot)', async () => {
    const view = detail(done, { notes: NOTES, notesStale: true });
    view.meeting.audioPath = '/home/user/.local/share/app.vocira.Vocira/meetings/5.wav';
    const { page, mock, errors } = await openDetail(view, { summarize_meeting: { value: meetingState() } });
    expect(await calls(mock, 'get_meeting')).toEqual([{ id: 5 }]);
    expect(await page.locator('.detail-title').textContent()).toBe('Release sync');
    expect(await page.locator('.detail-meta').textContent()).toMatch(
      /^Today \d{1,2}:\d\d( [AP]M)? · 30m 5s · 4210 words · Recording kept$/,
    );

    const notes = page.locator('.notes-body');
    expect(await notes.getByRole('heading').textContent()).toBe('Decisions');
    expect(await notes.locator('li').allTextContents()).toEqual([
      'Ship the beta on Friday',
      'Keep <script>window.__injected = 1</script> out of the release and tell support first',
    ]);
    expect(await notes.locator('strong').allTextContents()).toEqual(['Friday', 'pricing']);
    expect(await notes.locator('script').count()).toBe(0);
    expect(await page.evaluate(() => (window as any).__injected)).toBeUndefined();
    expect(await notes.locator('.notes-paragraph').textContent()).toBe(
      'The team agreed on pricing after a short debate.',
    );
    expect(await page.locator('.notes-made').textContent()).toBe(
      'The transcript changed after these notes were written. Summarized on this computer by Gemma 4 E2B.',
    );
    expect(await page.getByRole('button', { name: 'Copy notes & transcript' }).count()).toBe(1);

    expect(await page.locator('.speaker-chip').allTextContents()).toEqual(['Ada', 'Speaker 2']);
    expect(await page.locator('.paragraph-clock').allTextContents()).toEqual(['00:00', '00:09', '01:05']);
    expect(await page.locator('.paragraph-speaker').allTextContents()).toEqual(['Ada', 'Speaker 2', 'Unknown']);
    expect(await page.locator('.paragraph-text').nth(1).textContent()).toBe('The beta build is ready <b>today</b>.');
    expect(await page.locator('.diarization-note').count()).toBe(0);
    await screenshot(page, 'screen-meeting-detail.png');

    await page.getByRole('button', { name: 'Regenerate' }).click();
    await expect.poll(() => calls(mock, 'summarize_meeting')).toEqual([{ id: 5 }]);
    await page.getByRole('button', { name: 'All meetings' }).click();
    await page.locator('.record-card').waitFor();
    expect(errors).toEqual([]);
  });

  /** Replaces the open view and the live state as the core's events would. */
  async function show(opened: Opened, view: MeetingView, state: MeetingState = meetingState()) {
    await setReply(opened.page, 'get_meeting', { value: view });
    await opened.emit('vocira://meeting', state);
    await opened.emit('vocira://meetings', null);
  }

  it('notes section by summary state, model and live meeting', async () => {
    const opened = await openDetail(detail(meeting(5)));
    const section = opened.page.locator('section[aria-labelledby="notes-title"]');
    // Each hidden case follows a shown one, so the poll sees the change.
    const cases: [string, Partial<MeetingView>, Partial<MeetingListItem>, MeetingState, string[], string | null][] = [
      ['offer to summarize', {}, {}, meetingState(), ['Summarize'], 'Write the action points, decisions and a summary'],
      ['no notes and no model: hidden', {}, {}, meetingState({ summarizerAvailable: false }), [], null],
      ['failed with the model here', {}, { summary: { failed: 'The model ran out of memory.' } }, meetingState(), ['Try again'], 'Notes weren’t written for this meeting: The model ran out of memory.'],
      ['this meeting being processed: hidden', {}, {}, meetingState({ id: 5, stage: 'summarizing' }), [], null],
      ['failed without the model', {}, { summary: { failed: 'The model ran out of memory.' } }, meetingState({ summarizerAvailable: false }), [], 'Notes weren’t written'],
      ['notes while another meeting runs', { notes: '- a' }, {}, meetingState({ id: 9, stage: 'recording' }), [], 'Summarized on this computer by Gemma 4 E2B.'],
      ['new notes failed, the earlier kept', { notes: '- a' }, { error: 'Stopped before finishing.' }, meetingState(), ['Regenerate'], 'Writing new notes failed: Stopped before finishing.'],
    ];
    for (const [name, extra, summary, state, buttons, text] of cases) {
      await show(opened, detail(meeting(5, summary), extra), state);
      if (text === null) {
        await expect.poll(() => section.count(), { message: name }).toBe(0);
        continue;
      }
      await expect.poll(() => section.textContent(), { message: name }).toContain(text);
      for (const button of ['Summarize', 'Try again', 'Regenerate']) {
        expect(await section.getByRole('button', { name: button }).count(), `${name}: ${button}`).toBe(
          buttons.includes(button) ? 1 : 0,
        );
      }
    }
  });

  it('diarization note, speaker lines and the empty transcript', async () => {
    const opened = await openDetail(detail(done));
    const { page } = opened;
    const cases: [MeetingListItem['diarization'], Partial<MeetingView>, string][] = [
      ['unavailable', { speakers: [] }, 'No speaker labels: this build has no on-device diariser yet. The transcript is complete.'],
      [{ failed: 'helper exited' }, { speakers: [] }, "Speaker labelling didn't finish: helper exited"],
      ['done', { speakers: [] }, 'The diariser found no distinct speakers in this recording.'],
      ['done', { speakers: [], paragraphs: [] }, 'The diariser found no distinct speakers in this recording.'],
    ];
    for (const [diarization, extra, note] of cases) {
      const view = detail(meeting(5, { diarization }), extra);
      await show(opened, view);
      await expect.poll(() => page.locator('.diarization-note').textContent()).toBe(note);
      await expect.poll(() => page.locator('.paragraph').count()).toBe(view.paragraphs.length);
      // Without speakers no paragraph has a name line and there is no speakers part.
      expect(await page.locator('.paragraph-speaker').count()).toBe(0);
      expect(await page.locator('section[aria-labelledby="speakers-title"]').count()).toBe(0);
    }
    expect(await page.locator('.transcript-empty').textContent()).toBe('Nothing was recognised in this recording.');
  });

  it('a failed meeting shows its error and tries again from the kept recording (screenshot)', async () => {
    const failed = meeting(7, {
      title: 'Planning',
      status: 'failed',
      error: 'The speech model could not be loaded.',
      speakers: 0,
      words: 0,
      diarization: 'unavailable',
    });
    const opened = await openDetail(detail(failed, { paragraphs: [], speakers: [] }), {
      meeting_retry: { value: meetingState({ id: 7, stage: 'transcribing' }) },
    });
    const { page, mock } = opened;
    const failure = page.locator('.processing-failed');
    await expect.poll(() => failure.textContent()).toBe(
      'The speech model could not be loaded.The recording wasn’t kept, so this meeting can’t be processed again.',
    );
    expect(await failure.getByRole('button', { name: 'Try again' }).count()).toBe(0);
    // Neither an empty transcript nor a speaker note stands in for the failure.
    expect(await page.locator('.transcript-empty, .diarization-note').count()).toBe(0);

    await show(opened, detail({ ...failed, hasAudio: true }, { paragraphs: [], speakers: [] }));
    await expect.poll(() => failure.textContent()).toContain('The recording is kept, so you can try again.');
    await screenshot(page, 'screen-meeting-failed.png');
    await failure.getByRole('button', { name: 'Try again' }).click();
    await expect.poll(() => calls(mock, 'meeting_retry')).toEqual([{ id: 7 }]);
    // Back on the list, where the record card follows the new run.
    await page.locator('.record-card').waitFor();
  });

  it('renames the meeting with Enter and sends nothing on Escape', async () => {
    const view = detail(done);
    const renamed = detail({ ...done, title: 'Launch plan' });
    const { page, mock } = await openDetail(view, { rename_meeting: { value: renamed } });
    await page.getByRole('button', { name: 'Rename meeting' }).click();
    const field = page.getByRole('textbox', { name: 'Meeting title' });
    expect(await field.evaluate((input: HTMLInputElement) => input.value.slice(input.selectionStart!, input.selectionEnd!))).toBe(
      'Release sync',
    );
    await field.fill('  Something else ');
    await field.press('Escape');
    expect(await page.locator('.detail-title').textContent()).toBe('Release sync');

    // Unchanged after trimming: nothing is sent.
    await page.getByRole('button', { name: 'Rename meeting' }).click();
    await field.fill(' Release sync ');
    await field.press('Enter');
    expect(await calls(mock, 'rename_meeting')).toEqual([]);

    await page.getByRole('button', { name: 'Rename meeting' }).click();
    await field.fill('  Launch plan ');
    await field.press('Enter');
    await expect.poll(() => page.locator('.detail-title').textContent()).toBe('Launch plan');
    expect(await calls(mock, 'rename_meeting')).toEqual([{ id: 5, title: 'Launch plan' }]);

    // Leaving the field ends the edit too.
    await setReply(page, 'rename_meeting', { error: 'Meeting not found.' });
    await page.getByRole('button', { name: 'Rename meeting' }).click();
    await field.fill('Other');
    await page.locator('.detail-meta').click();
    await expect.poll(() => page.getByRole('alert').textContent()).toBe('Meeting not found.');
    expect((await calls(mock, 'rename_meeting')).at(-1)).toEqual({ id: 5, title: 'Other' });
  });

  it('renames a speaker as typed, and Escape keeps the name', async () => {
    const view = detail(done);
    const renamed = detail(done, {
      speakers: [SPEAKERS[0]!, { speaker: 'S2', name: 'Grace', named: true }],
    });
    const { page, mock } = await openDetail(view, { rename_meeting_speaker: { value: renamed } });
    const chip = page.locator('.speaker-chip').nth(1);
    expect(await chip.getAttribute('title')).toBe('Rename for this meeting');
    await chip.click();
    const field = page.getByRole('textbox', { name: 'Name for Speaker 2' });
    expect(await field.inputValue()).toBe('');
    expect(await field.getAttribute('placeholder')).toBe('Speaker 2');
    await field.fill('Nobody');
    await field.press('Escape');
    expect(await page.locator('.speaker-chip').allTextContents()).toEqual(['Ada', 'Speaker 2']);
    expect(await calls(mock, 'rename_meeting_speaker')).toEqual([]);

    await page.locator('.speaker-chip').nth(0).click();
    const named = page.getByRole('textbox', { name: 'Name for Ada' });
    expect(await named.inputValue()).toBe('Ada');
    await named.press('Escape');

    await page.locator('.speaker-chip').nth(1).click();
    await field.fill(' Grace ');
    await field.press('Enter');
    await expect.poll(() => page.locator('.speaker-chip').allTextContents()).toEqual(['Ada', 'Grace']);
    expect(await calls(mock, 'rename_meeting_speaker')).toEqual([{ id: 5, speaker: 'S2', name: ' Grace ' }]);
    expect(await page.locator('.paragraph-speaker').allTextContents()).toEqual(['Ada', 'Grace', 'Unknown']);
  });

  it('draws a long transcript whole, in order, and renames a speaker throughout', async () => {
    const paragraphs = Array.from({ length: 700 }, (_, i) => ({
      startMs: i * 5000,
      endMs: i * 5000 + 4000,
      speaker: i % 2 ? 'S2' : 'S1',
      text: `Line ${i}`,
    }));
    const view = detail(done, { paragraphs });
    const renamed = detail(done, { paragraphs, speakers: [SPEAKERS[0]!, { speaker: 'S2', name: 'Grace', named: true }] });
    const { page } = await openDetail(view, { rename_meeting_speaker: { value: renamed } });
    await expect.poll(() => page.locator('.paragraph').count()).toBe(700);
    const texts = await page.locator('.paragraph-text').allTextContents();
    expect(texts).toEqual(paragraphs.map((p) => p.text));
    expect(await page.locator('.paragraph-clock').last().textContent()).toBe('58:15');

    await page.locator('.speaker-chip').nth(1).click();
    await page.getByRole('textbox', { name: 'Name for Speaker 2' }).fill('Grace');
    await page.getByRole('textbox', { name: 'Name for Speaker 2' }).press('Enter');
    await expect.poll(() => page.locator('.paragraph-speaker').last().textContent()).toBe('Grace');
    expect(await page.locator('.paragraph-speaker').getByText('Speaker 2', { exact: true }).count()).toBe(0);
  });

  it('copies the exported text with a passing mark, and shows a failure in the toast', async () => {
    const { page, mock } = await openDetail(detail(done), {
      export_meeting_text: { value: 'Release sync\n\nAda: Good morning.' },
      copy_text: { value: null },
    });
    const copy = page.getByRole('button', { name: 'Copy transcript' });
    await copy.click();
    await page.getByRole('button', { name: 'Copied' }).waitFor();
    expect(await calls(mock, 'export_meeting_text')).toEqual([{ id: 5 }]);
    expect(await calls(mock, 'copy_text')).toEqual([{ text: 'Release sync\n\nAda: Good morning.' }]);
    await page.clock.runFor(1500);
    await page.getByRole('button', { name: 'Copy transcript' }).waitFor();

    await setReply(page, 'copy_text', { error: 'The clipboard is not available.' });
    await page.getByRole('button', { name: 'Copy transcript' }).click();
    await expect.poll(() => page.getByRole('alert').textContent()).toBe('The clipboard is not available.');
    expect(await page.getByRole('button', { name: 'Copied' }).count()).toBe(0);
  });

  it('shows the load error in place of a meeting that was deleted', async () => {
    const { page, emit } = await openDetail(detail(done));
    await setReply(page, 'get_meeting', { error: 'Meeting not found.' });
    await emit('vocira://meetings', null);
    await expect.poll(() => page.locator('.detail-error').textContent()).toBe('Meeting not found.');
    await page.getByRole('button', { name: 'All meetings' }).click();
    await page.locator('.record-card').waitFor();
  });

  it('opens a meeting that finishes while the list is shown', async () => {
    const running = meeting(9, { title: 'Design review', status: 'summarizing', startedMs: NOW - 60_000 });
    const finished = { ...running, status: 'done' as const };
    const { page, emit } = await openMeetings({
      list_meetings: { value: [running] },
      get_meeting_state: { value: meetingState({ id: 9, stage: 'summarizing', percent: 90 }) },
      get_meeting: { value: detail(finished) },
    });
    await page.locator('.meeting-row[data-id="9"]').waitFor();
    await setReply(page, 'list_meetings', { value: [finished] });
    await emit('vocira://meetings', null);
    await expect.poll(() => page.locator('.meeting-row[data-id="9"] .badge').textContent()).toContain('On this computer');
    await emit('vocira://meeting', meetingState());
    await expect.poll(() => page.locator('.detail-title').textContent()).toBe('Design review');
  });

  it('does not open a meeting that failed or was discarded', async () => {
    const running = meeting(9, { status: 'transcribing', startedMs: NOW - 60_000 });
    const { page, emit } = await openMeetings({
      list_meetings: { value: [running] },
      get_meeting_state: { value: meetingState({ id: 9, stage: 'transcribing' }) },
    });
    await page.locator('.meeting-row[data-id="9"]').waitFor();
    await setReply(page, 'list_meetings', { value: [{ ...running, status: 'failed', error: 'Stopped before finishing.' }] });
    await emit('vocira://meetings', null);
    await expect.poll(() => page.locator('.meeting-row[data-id="9"] .badge').textContent()).toContain('Stopped before finishing.');
    await emit('vocira://meeting', meetingState());
    await framesDrawn(page);
    expect(await page.locator('.meeting-detail').count()).toBe(0);
    expect(await page.locator('.record-line').textContent()).toBe('Ready to record');
  });
});
