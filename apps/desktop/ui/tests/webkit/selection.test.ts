// Which texts a user can select with the mouse, in the engine that ships.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { HistoryItem, MeetingListItem, MeetingView } from '../../src/contract/records';
import { APP_INFO, SETTINGS, mainReplies } from '../browser/fixtures';
import type { Reply } from '../browser/mock-bridge';
import { WebKitPage } from './page';
import { meetingState } from '../records';

let page: WebKitPage;
beforeAll(async () => {
  page = await WebKitPage.start();
});
afterAll(async () => {
  await page?.close();
});

const HISTORY: HistoryItem[] = [
  {
    id: 1,
    timestampMs: Date.now() - 60_000,
    text: 'Send the quarterly numbers to Ada before lunch',
    rawText: 'send the quarterly numbers to ada before lunch',
    appName: 'Mail',
    engine: 'local:small',
    audioMs: 4_000,
    processingMs: 300,
  },
];

const MEETING: MeetingListItem = {
  id: 5,
  title: 'Release sync',
  titleSource: 'user',
  startedMs: Date.now() - 3_600_000,
  durationMs: 65_000,
  status: 'done',
  error: null,
  speakers: 1,
  words: 12,
  hasAudio: false,
  diarization: 'done',
  summary: 'unavailable',
};

const VIEW: MeetingView = {
  meeting: {
    id: 5,
    title: MEETING.title,
    titleSource: 'user',
    startedMs: MEETING.startedMs,
    durationMs: MEETING.durationMs,
    status: 'done',
    error: null,
    transcriber: 'local:small',
    diarizer: 'vocira',
    diarization: 'done',
    summary: 'unavailable',
    segments: [],
    turns: [],
    speakers: ['S1'],
    speakerNames: { S1: 'Ada' },
    audioPath: null,
  },
  summary: MEETING,
  paragraphs: [{ startMs: 0, endMs: 9000, speaker: 'S1', text: 'Good morning, let us start with the release.' }],
  speakers: [{ speaker: 'S1', name: 'Ada', named: true }],
  notes: 'The team agreed on pricing after a short debate.',
  notesStale: false,
};

async function openSection(section: string, replies: Record<string, Reply>) {
  await page.open({ label: 'main', replies: mainReplies(replies) });
  await page.click(`[data-section="${section}"]`);
  await page.element(`main [data-screen="${section}"]`);
}

describe('selecting text in WebKitGTK', () => {
  // Each case opens a screen, drags across one text and expects the selection.
  const cases: { what: string; open: () => Promise<void>; selector: string; selected: string }[] = [
    {
      what: 'a history text',
      open: () => openSection('dictation', { get_history: { value: HISTORY } }),
      selector: '.history-text',
      selected: HISTORY[0]!.text,
    },
    {
      what: 'a dictionary word',
      open: () =>
        openSection('dictionary', {
          get_settings: { value: { ...SETTINGS, vocabulary: ['Kubernetes'] } },
          wispr_import_status: { value: { available: false, dismissed: false, count: 0 } },
        }),
      selector: '.word',
      selected: 'Kubernetes',
    },
    {
      what: 'the data folder in About',
      open: () => openSection('settings', { list_models: { value: [] } }),
      selector: '.data-dir',
      selected: APP_INFO.dataDir,
    },
    {
      what: 'the command to bind where the desktop runs it',
      open: () =>
        openSection('settings', {
          list_models: { value: [] },
          get_permissions: {
            value: {
              microphone: 'granted',
              accessibility: true,
              accessibilityRequired: true,
              session: 'wayland',
              desktop: 'sway',
              shortcutPath: 'command',
              pastePath: 'virtual-keyboard',
              swayBinding: 'bindsym Mod1+space exec /usr/bin/vocira-desktop --toggle-dictation',
              toggleCommand: '/usr/bin/vocira-desktop --toggle-dictation',
            },
          },
        }),
      selector: '.desktop-bind-command',
      selected: 'bindsym Mod1+space exec /usr/bin/vocira-desktop --toggle-dictation',
    },
    {
      what: 'a meeting transcript paragraph',
      open: () => openMeeting(),
      selector: '.paragraph-text',
      selected: VIEW.paragraphs[0]!.text,
    },
    {
      what: 'meeting notes',
      open: () => openMeeting(),
      selector: '.notes-body .notes-paragraph',
      selected: VIEW.notes!,
    },
    {
      what: 'the sign-in code',
      open: () => openSignIn(),
      selector: '.user-code',
      selected: 'WXYZ-2345',
    },
  ];

  it.each(cases)('selects $what with the mouse', async ({ open, selector, selected }) => {
    await open();
    await page.waitFor('return document.querySelector(arguments[0])?.textContent', selector, 120_000, selector);
    expect((await page.dragAcross(selector)).trim()).toBe(selected);
  });

  it('keeps the window chrome unselectable', async () => {
    await openSection('dictation', { get_history: { value: HISTORY } });
    await page.element('.history-text');
    for (const selector of ['.screen-title', '.history-meta', '.nav-item-current']) {
      expect(await page.dragAcross(selector), selector).toBe('');
    }
  });

  it('shows a selected history text (screenshot)', async () => {
    await openSection('dictation', { get_history: { value: HISTORY } });
    expect(await page.dragAcross('.history-text')).toBe(HISTORY[0]!.text);
    await page.screenshot('webkit-history-selection.png');
  });
});

async function openMeeting() {
  await openSection('meetings', {
    get_app_info: { value: { ...APP_INFO, meetingsEnabled: true } },
    get_meeting_state: { value: meetingState() },
    list_meetings: { value: [MEETING] },
    get_meeting: { value: VIEW },
    get_speaker_model: { value: { helperInstalled: true, installed: true, downloading: false, sizeBytes: 11_242_906 } },
    get_summary_model: {
      value: {
        supported: true,
        unsupportedMessage: '',
        installed: true,
        downloading: false,
        sizeBytes: 1,
        label: 'Gemma 4 E2B',
      },
    },
  });
  await page.click(`.meeting-row[data-id="5"] .meeting-open`);
  await page.element('.meeting-detail .paragraph-text');
}

async function openSignIn() {
  await openSection('settings', {
    get_settings: { value: { ...SETTINGS, engine: 'vocira-cloud' } },
    get_app_info: { value: { ...APP_INFO, cloudEnabled: true } },
    get_account: { value: null },
    refresh_account: { value: null },
    list_models: { value: [] },
    account_sign_in_start: {
      value: { userCode: 'WXYZ-2345', verificationUrl: 'https://vocira.invalid/device', expiresIn: 600, interval: 5 },
    },
    account_sign_in_poll: { pending: true },
  });
  await page.click('.signin-card .btn-primary');
  await page.element('.user-code');
}
