// Keys and focus as WebKitGTK delivers them: the window shortcut, the
// shortcut recorder's own key reading, and fields that take or give up focus.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { SpeechModelInfo } from '../../src/contract/records';
import { SETTINGS, mainReplies } from '../browser/fixtures';
import type { Reply } from '../browser/mock-bridge';
import { KEY, WebKitPage } from './page';

let page: WebKitPage;
beforeAll(async () => {
  page = await WebKitPage.start();
});
afterAll(async () => {
  await page?.close();
});

async function openSection(section: string, replies: Record<string, Reply> = {}) {
  await page.open({ label: 'main', replies: mainReplies(replies) });
  await page.click(`[data-section="${section}"]`);
  await page.element(`main [data-screen="${section}"]`);
}

const shownScreen = () =>
  page.run<string | null>('return document.querySelector("main [data-screen]")?.dataset.screen ?? null');
const focused = () =>
  page.run<string>('const e = document.activeElement; return e ? e.tagName + "." + e.className : ""');

const MODELS: SpeechModelInfo[] = [
  {
    id: 'fast',
    label: 'Fast',
    description: 'Quick.',
    sizeBytes: 77_000_000,
    recommended: false,
    downloaded: true,
    downloading: false,
  },
  {
    id: 'small',
    label: 'Small',
    description: 'Balanced.',
    sizeBytes: 487_000_000,
    recommended: true,
    downloaded: true,
    downloading: false,
  },
];

describe('window shortcut', () => {
  it('opens the settings with Ctrl+comma, and a comma typed in a field stays a comma', async () => {
    await openSection('dictation', { get_history: { value: [] } });
    await page.press([KEY.control], ',');
    await page.waitFor('return document.querySelector("main [data-screen=settings]")', 'the settings screen');

    await page.click('[data-section="dictation"]');
    await page.click('.practice-text');
    await page.press([], 'a', ',', 'b');
    expect(await page.run('return document.querySelector(".practice-text").value')).toBe('a,b');
    expect(await shownScreen()).toBe('dictation');
  });
});

describe('shortcut recorder', () => {
  const recorder = (replies: Record<string, Reply>) =>
    openSection('settings', {
      list_models: { value: MODELS },
      cancel_hotkey_capture: { value: null },
      set_settings: { pending: true },
      ...replies,
    });
  const hint = () => page.text('.recorder-hint');
  // The recorder reads keys once it has subscribed to the core's captures.
  const listening = 'return window.__mock.listening("vocira://hotkey-captured") > 0';
  // Shown once the core has refused its tap: from then on the page reads the keys.
  const fallbackCaption =
    'return document.querySelector(".recorder-note")?.textContent.startsWith("A combination like") && window.__mock.listening("vocira://hotkey-captured") > 0';

  it('reads the keys itself when the tap cannot start, and swallows the window shortcut', async () => {
    await recorder({ start_hotkey_capture: { error: 'the keyboard tap is not available' } });
    await page.click('.recorder-button');
    await page.waitFor(fallbackCaption, 'the fallback caption');

    await page.keys([{ type: 'keyDown', value: KEY.alt }]);
    await page.waitFor(
      'return document.querySelector(".recorder-hint")?.textContent === "Now press a key…"',
      'the modifier hint',
    );
    await page.keys([{ type: 'keyUp', value: KEY.alt }]);

    await page.press([KEY.shift], 'a');
    await page.waitFor(
      'return document.querySelector(".recorder-hint")?.textContent.startsWith("Shift is part of ordinary typing")',
      'the shift refusal',
    );
    expect(await page.calls('set_settings')).toHaveLength(0);

    // Ctrl+comma is a candidate like any other: recorded, not taken by the window.
    await page.press([KEY.control], ',');
    await page.waitFor(
      'return window.__mock.state.calls.some((c) => c.command === "set_settings")',
      'the stored shortcut',
    );
    const sent = (await page.calls('set_settings'))[0]!.args.settings as { shortcut: string };
    expect(sent.shortcut).toBe('Ctrl+,');
    expect(await shownScreen()).toBe('settings');
  });

  it('records a combination with the physical key code', async () => {
    await recorder({ start_hotkey_capture: { error: 'the keyboard tap is not available' } });
    await page.click('.recorder-button');
    await page.waitFor(fallbackCaption, 'the fallback caption');
    await page.press([KEY.control, KEY.shift], 'k');
    await page.waitFor(
      'return window.__mock.state.calls.some((c) => c.command === "set_settings")',
      'the stored shortcut',
    );
    expect(((await page.calls('set_settings'))[0]!.args.settings as { shortcut: string }).shortcut).toBe(
      'Ctrl+Shift+K',
    );
  });

  it('cancels on Escape and tells the core', async () => {
    await recorder({ start_hotkey_capture: { value: null } });
    await page.click('.recorder-button');
    expect(await hint()).toBe('Press your shortcut…');
    await page.waitFor(listening, 'the recorder to listen');
    await page.press([], KEY.escape);
    await page.waitFor('return document.querySelector(".recorder-hint") === null', 'the recorder to close');
    expect(await page.calls('cancel_hotkey_capture')).toHaveLength(1);
  });

  it('cancels when the window loses the focus', async () => {
    await recorder({ start_hotkey_capture: { value: null } });
    await page.click('.recorder-button');
    await page.waitFor(listening, 'the recorder to listen');
    await page.leaveWindow();
    await page.waitFor('return document.querySelector(".recorder-hint") === null', 'the recorder to close');
    expect(await page.calls('cancel_hotkey_capture')).toHaveLength(1);
  });

  it('shows the recorder while it records (screenshot)', async () => {
    await recorder({ start_hotkey_capture: { value: null } });
    await page.click('.recorder-button');
    await page.element('.recorder-note');
    await page.run('document.querySelector(".recorder").scrollIntoView({ block: "center" })');
    await page.screenshot('webkit-shortcut-recorder.png');
  });
});

describe('fields and focus', () => {
  it('adds dictionary words on Enter, and the search field takes and gives up the focus', async () => {
    await openSection('dictionary', {
      get_settings: { value: { ...SETTINGS, vocabulary: ['Kubernetes', 'Vocira'] } },
      wispr_import_status: { value: { available: false, dismissed: false, count: 0 } },
      set_settings: { pending: true },
    });
    await page.click('input[placeholder="Add a word or name…"]');
    await page.press([], ...'Ada, Bo', KEY.enter);
    await page.waitFor('return window.__mock.state.calls.some((c) => c.command === "set_settings")', 'the new words');
    expect(((await page.calls('set_settings'))[0]!.args.settings as { vocabulary: string[] }).vocabulary).toEqual([
      'Kubernetes',
      'Vocira',
      'Ada',
      'Bo',
    ]);

    await page.click('[aria-label="Search dictionary"]');
    await page.waitFor('return document.activeElement?.placeholder === "Search"', 'the focus in the search field');
    // The close button keeps the focus in the field until it has closed it.
    await page.press([], 'k');
    await page.click('[aria-label="Close search"]');
    await page.waitFor('return document.querySelector(".search-field") === null', 'the search to close');

    // Leaving a blank search closes it; leaving one with text keeps it.
    await page.click('[aria-label="Search dictionary"]');
    await page.element('.search-field input');
    await page.click('.screen-title');
    await page.waitFor('return document.querySelector(".search-field") === null', 'the blank search to close');
    await page.click('[aria-label="Search dictionary"]');
    await page.waitFor('return document.activeElement?.placeholder === "Search"', 'the focus in the search field');
    await page.press([], 'v');
    await page.click('.screen-title');
    await page.waitFor('return document.activeElement?.placeholder !== "Search"', 'the field to lose the focus');
    expect(await page.run('return document.querySelector(".search-field input")?.value')).toBe('v');
  });

  it('Clear in the practice field empties it and puts the focus back', async () => {
    await openSection('dictation', { get_history: { value: [] } });
    await page.click('.practice-text');
    await page.press([], ...'hello');
    await page.click('.practice-clear');
    expect(await page.run('return document.querySelector(".practice-text").value')).toBe('');
    expect(await focused()).toBe('TEXTAREA.practice-text');
  });

  it('chooses a speech model from the keyboard', async () => {
    await openSection('settings', { list_models: { value: MODELS }, set_settings: { pending: true } });
    await page.click('[data-model="fast"] .model-label');
    await page.waitFor(
      'return window.__mock.state.calls.some((c) => c.command === "set_settings")',
      'the first choice',
    );
    await page.run('document.querySelector("[data-model=small]").focus()');
    const scrolled = await page.run<number>('return document.querySelector(".content-scroll").scrollTop');
    await page.press([], ' ');
    await page.waitFor(
      'return window.__mock.state.calls.filter((c) => c.command === "set_settings").length === 2',
      'the choice made with Space',
    );
    const chosen = (await page.calls('set_settings')).map(
      (c) => (c.args.settings as { localModel: string }).localModel,
    );
    expect(chosen).toEqual(['fast', 'small']);
    // Space chose the row and did not scroll the page.
    expect(await page.run('return document.querySelector(".content-scroll").scrollTop')).toBe(scrolled);
  });
});
