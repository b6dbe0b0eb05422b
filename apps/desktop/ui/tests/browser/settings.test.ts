import { join } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { StorageRow } from '../../src/contract/records';
import { APP_INFO, SETTINGS, animationsDone, launch, mainReplies, open } from './fixtures';
import type { Reply } from './mock-bridge';

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

async function openSettings(replies: Record<string, Reply>) {
  const opened = await open(browser, {
    label: 'main',
    replies: mainReplies(replies),
    viewport: { width: 960, height: 900 },
  });
  await opened.page.locator('.sidebar').waitFor();
  await opened.page.locator('[data-section="settings"]').click();
  await opened.page.locator('main [data-screen="settings"]').waitFor();
  const calls = async (command: string) => (await opened.mock()).calls.filter((c) => c.command === command);
  return { ...opened, calls };
}

const row = (id: string, extra: Partial<StorageRow> = {}): StorageRow => ({
  id,
  group: 'Speech',
  label: `Model ${id}`,
  sizeBytes: 487_000_000,
  installed: true,
  downloading: false,
  inUse: false,
  loaded: false,
  removeBlocked: null,
  partialBytes: 0,
  ...extra,
});

const BASE_REPLIES: Record<string, Reply> = {
  list_input_devices: { value: ['My AirPods Pro', 'Built-in Microphone'] },
  list_languages: {
    value: [
      { code: 'auto', label: 'Auto-detect' },
      { code: 'de', label: 'German' },
    ],
  },
  list_models: {
    value: [
      {
        id: 'small',
        label: 'Small',
        description: 'Fast.',
        sizeBytes: 487_000_000,
        recommended: true,
        downloaded: true,
        downloading: false,
      },
      {
        id: 'base',
        label: 'Base',
        description: 'Faster.',
        sizeBytes: 148_000_000,
        recommended: false,
        downloaded: true,
        downloading: false,
      },
      {
        id: 'large',
        label: 'Large',
        description: 'Best.',
        sizeBytes: 1_600_000_000,
        recommended: false,
        downloaded: false,
        downloading: false,
      },
    ],
  },
  get_permissions: { value: { microphone: 'denied', accessibility: false, accessibilityRequired: true } },
  get_update_status: { value: { supported: true, automatic: true, lastCheckedAt: null } },
  storage_report: {
    value: {
      rows: [
        row('small', { inUse: true, loaded: true, removeBlocked: 'In use' }),
        row('base'),
        row('large', { installed: false }),
      ],
      totalBytes: 635_000_000,
    },
  },
  set_settings: { pending: true },
};

describe('settings screen', () => {
  it('shows each section with the skipped headset, permissions, models and storage (screenshot)', async () => {
    const { page, errors } = await openSettings(BASE_REPLIES);
    const mic = page.getByRole('combobox', { name: 'Microphone' });
    await expect.poll(() => mic.locator('option').first().textContent()).toBe('System default (Built-in Microphone)');
    expect(
      await page
        .getByText('Vocira follows Linux, but skips AirPods — pick them above if you want them anyway.')
        .count(),
    ).toBe(1);
    expect(
      await page.locator('.permission-card').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-status'))),
    ).toEqual(['denied', 'missing']);
    // The chosen model offers no delete button; the other downloaded one does.
    expect(await page.getByRole('button', { name: 'Delete Small model' }).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Delete Base model' }).count()).toBe(1);
    expect(await page.locator('.storage-row').count()).toBe(2);
    expect(await page.locator('.storage-row[data-id="small"]').getByText('Kept').getAttribute('title')).toBe('In use');
    expect(await page.locator('.storage-row[data-id="small"] button').count()).toBe(0);
    expect(await page.getByText('Not checked yet.').count()).toBe(1);
    expect(await page.getByText('Hold to talk, release to paste.').count()).toBe(1);
    expect(await page.getByText('Vocira waits quietly in the system tray.').count()).toBe(1);
    await animationsDone(page);
    await page.screenshot({ path: join(inject('artifacts'), 'screen-settings.png'), fullPage: true });
    expect(errors).toEqual([]);
  });

  it('on GNOME before 48 shows the command to bind, copies it, opens the keyboard settings and says it toggles', async () => {
    const { page, calls } = await openSettings({
      ...BASE_REPLIES,
      get_permissions: {
        value: {
          microphone: 'granted',
          accessibility: false,
          accessibilityRequired: true,
          session: 'wayland',
          desktop: 'gnome',
          shortcutPath: 'command',
          shortcutBinding: 'none',
          shortcutTrigger: '',
          pastePath: 'remote-desktop',
          swayBinding: null,
          toggleCommand: '/opt/vocira/bin/vocira-desktop --toggle-dictation',
        },
      },
      copy_text: { value: null },
    });
    const paths = page.locator('.desktop-paths');
    await paths.waitFor();
    const command = '/opt/vocira/bin/vocira-desktop --toggle-dictation';
    expect(await paths.locator('.desktop-bind-command').textContent()).toBe(command);
    await paths.getByRole('button', { name: 'Copy' }).click();
    await expect.poll(async () => (await calls('copy_text')).map((c) => c.args.text)).toEqual([command]);
    await expect.poll(() => paths.getByRole('button', { name: 'Copied' }).count()).toBe(1);
    // The desktop runs the command, which only toggles.
    expect(await page.getByText('Works system-wide, in any app.', { exact: false }).count()).toBe(0);
    expect(await page.getByText('Hold to talk, release to paste.').count()).toBe(0);
    expect(await page.getByText('The bound command toggles: press once to start, again to finish.').count()).toBe(1);
    expect(
      await paths
        .getByText('In GNOME: Settings → Keyboard → Custom Shortcuts, add one with this command and your keys.')
        .count(),
    ).toBe(1);
    await paths.getByRole('button', { name: 'Open Keyboard Settings' }).click();
    await expect.poll(async () => (await calls('open_settings_pane')).map((c) => c.args.pane)).toEqual(['keyboard']);
    // Allow starts GNOME's own dialog for typing.
    const accessibility = page.locator('.permission-card').nth(1);
    expect(await accessibility.locator('.permission-description').textContent()).toMatch(
      /GNOME’s remote desktop dialog/,
    );
    await accessibility.getByRole('button', { name: 'Allow' }).click();
    await expect.poll(async () => (await calls('request_accessibility')).length).toBe(1);
  });

  it('writes the microphone choice and an unplugged one reads not connected', async () => {
    const { page, calls } = await openSettings({
      ...BASE_REPLIES,
      get_settings: { value: { ...SETTINGS, inputDevice: 'USB Mic' } },
    });
    const mic = page.getByRole('combobox', { name: 'Microphone' });
    await expect.poll(() => mic.locator('option:checked').textContent()).toBe('USB Mic (not connected)');
    expect(
      await page.getByText('USB Mic is not connected — Vocira is using the system default until it is back.').count(),
    ).toBe(1);
    await mic.selectOption('');
    await expect.poll(async () => (await calls('set_settings')).length).toBe(1);
    expect(((await calls('set_settings'))[0]!.args.settings as { inputDevice: string | null }).inputDevice).toBeNull();
  });

  it('removes a storage row after the question and reloads the report', async () => {
    const { page, calls } = await openSettings({ ...BASE_REPLIES, delete_model: { value: null } });
    const questions: string[] = [];
    page.on('dialog', (dialog) => {
      questions.push(dialog.message());
      void dialog.accept();
    });
    await page.getByRole('button', { name: 'Remove Model base' }).click();
    await expect.poll(async () => (await calls('delete_model')).length).toBe(1);
    expect(questions).toEqual(['Remove Model base? That frees 487 MB. You can download it again at any time.']);
    expect((await calls('delete_model'))[0]!.args).toEqual({ id: 'base' });
    await expect.poll(async () => (await calls('storage_report')).length).toBeGreaterThanOrEqual(2);
  });

  it('lists an unfinished download with its size and deletes it without asking', async () => {
    const { page, calls } = await openSettings({
      ...BASE_REPLIES,
      storage_report: {
        value: {
          rows: [
            row('small', { inUse: true, removeBlocked: 'In use' }),
            row('large', { installed: false, partialBytes: 481_000_000 }),
            row('summary', { group: 'Meetings', installed: false }),
          ],
          totalBytes: 968_000_000,
        },
      },
      delete_partial_download: { value: null },
    });
    const unfinished = page.locator('.storage-row[data-id="large"]');
    await unfinished.waitFor();
    expect(await page.locator('.storage-row').count()).toBe(2);
    expect(await unfinished.locator('.storage-partial .storage-size').textContent()).toBe(
      'Unfinished download: 481 MB',
    );
    // Nothing is installed there, so the row offers no Remove.
    expect(await unfinished.getByRole('button', { name: 'Remove Model large' }).count()).toBe(0);
    await page.getByRole('button', { name: 'Delete the unfinished download of Model large' }).click();
    await expect
      .poll(async () => (await calls('delete_partial_download')).map((c) => c.args))
      .toEqual([{ id: 'large' }]);
    await expect.poll(async () => (await calls('storage_report')).length).toBeGreaterThanOrEqual(2);
  });

  it('saves the API base 500 ms after typing, trimmed, and stores none when cleared', async () => {
    const { page, calls, emit } = await openSettings({
      ...BASE_REPLIES,
      get_app_info: { value: { ...APP_INFO, cloudEnabled: true } },
      get_settings: { value: { ...SETTINGS, cloudApiBase: 'http://localhost:1' } },
      get_account: { value: null },
      refresh_account: { value: null },
    });
    const field = page.getByRole('textbox', { name: 'Vocira Cloud API base URL' });
    await expect.poll(() => field.inputValue()).toBe('http://localhost:1');
    // The delay is measured on the page's own clock, so a slow machine cannot stretch it.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    await field.fill('  http://localhost:8787  ');
    await page.clock.runFor(499);
    expect(await calls('set_settings')).toHaveLength(0);
    await page.clock.runFor(1);
    await expect.poll(async () => (await calls('set_settings')).length).toBe(1);
    const stored = (await calls('set_settings'))[0]!.args.settings as { cloudApiBase: string | null };
    expect(stored.cloudApiBase).toBe('http://localhost:8787');
    await page.evaluate((s) => (window as any).__mock.answer('set_settings', { value: s }), { ...SETTINGS, ...stored });
    await emit('vocira://settings', { ...SETTINGS, cloudApiBase: 'http://localhost:8787' });
    await page.getByRole('button', { name: 'Reset' }).click();
    await page.clock.runFor(500);
    await expect.poll(async () => (await calls('set_settings')).length).toBe(2);
    expect(
      ((await calls('set_settings'))[1]!.args.settings as { cloudApiBase: string | null }).cloudApiBase,
    ).toBeNull();
  });
});

describe('speech models and language', () => {
  it('cancels a running download from its row', async () => {
    const { page, calls } = await openSettings({
      ...BASE_REPLIES,
      download_model: { pending: true },
      cancel_model_download: { value: null },
    });
    const large = page.locator('[data-model="large"]');
    await large.getByRole('button', { name: 'Download' }).click();
    await expect.poll(() => large.locator('.model-percent').textContent()).toBe('0%');
    await large.getByRole('button', { name: 'Cancel download of Large' }).click();
    await expect.poll(() => calls('cancel_model_download')).toHaveLength(1);
    expect((await calls('cancel_model_download'))[0]!.args).toEqual({ id: 'large' });
    await large.getByRole('button', { name: 'Download' }).waitFor();
    expect(await large.locator('.model-percent, .progress-track').count()).toBe(0);
  });

  it('shows a stored language that the list does not offer', async () => {
    const { page } = await openSettings({ ...BASE_REPLIES, get_settings: { value: { ...SETTINGS, language: 'eo' } } });
    const language = page.getByRole('combobox', { name: 'Language' });
    await expect.poll(() => language.isDisabled()).toBe(false);
    expect(await language.inputValue()).toBe('eo');
    expect(await language.locator('option').allTextContents()).toEqual(['Auto-detect', 'German', 'eo']);
  });
});

describe('shortcut recorder', () => {
  it('hands the keys back when the screen is left while recording', async () => {
    const { page, calls } = await openSettings({
      ...BASE_REPLIES,
      start_hotkey_capture: { value: null },
      cancel_hotkey_capture: { value: null },
    });
    await page.locator('.recorder-button').click();
    await expect.poll(() => calls('start_hotkey_capture')).toHaveLength(1);
    await page.locator('[data-section="dictation"]').click();
    await page.locator('main [data-screen="dictation"]').waitFor();
    await expect.poll(() => calls('cancel_hotkey_capture')).toHaveLength(1);
  });

  it('falls back to page keys when the tap cannot start, and records Ctrl+comma', async () => {
    const { page, calls } = await openSettings({
      ...BASE_REPLIES,
      start_hotkey_capture: { error: 'Accessibility is not granted' },
      cancel_hotkey_capture: { value: null },
    });
    await page.getByRole('button', { name: 'Shortcut Ctrl+Alt+Space. Click to change' }).click();
    await expect.poll(() => page.getByText('A combination like Ctrl+Alt+Space. Esc to cancel.').count()).toBe(1);
    await page.keyboard.down('Alt');
    await expect.poll(() => page.locator('.recorder-hint').textContent()).toBe('Now press a key…');
    await page.keyboard.up('Alt');
    await page.keyboard.press('Shift+KeyA');
    await expect
      .poll(() => page.locator('.recorder-hint').textContent())
      .toBe('Shift is part of ordinary typing — add Alt, Ctrl or Super.');
    // Ctrl+comma is recorded like any other combination, not taken by the window.
    await page.keyboard.press('Control+Comma');
    await expect.poll(async () => (await calls('set_settings')).length).toBe(1);
    expect(((await calls('set_settings'))[0]!.args.settings as { shortcut: string }).shortcut).toBe('Ctrl+,');
    expect(await page.locator('.recorder-change').textContent()).toBe('Saving…');
  });

  it('takes the core capture, closes on the current shortcut and cancels on Escape', async () => {
    const { page, emit, calls } = await openSettings({
      ...BASE_REPLIES,
      start_hotkey_capture: { value: null },
      cancel_hotkey_capture: { value: null },
    });
    const button = page.locator('.recorder-button');
    await button.click();
    await expect
      .poll(() =>
        page.getByText('A combination, or a modifier on its own — tap right Ctrl or right Alt. Esc to cancel.').count(),
      )
      .toBe(1);
    await emit('vocira://hotkey-captured', 'Ctrl+Alt+Space');
    await expect.poll(() => button.getAttribute('aria-label')).toBe('Shortcut Ctrl+Alt+Space. Click to change');
    expect(await calls('set_settings')).toHaveLength(0);
    await button.click();
    await emit('vocira://hotkey-captured', 'A+B');
    await expect.poll(() => page.locator('.recorder-hint').textContent()).toBe('A shortcut can only end in one key.');
    expect(await calls('start_hotkey_capture')).toHaveLength(3);
    await emit('vocira://hotkey-captured', 'Escape');
    await expect.poll(() => button.getAttribute('aria-label')).toBe('Shortcut Ctrl+Alt+Space. Click to change');
    expect(await calls('cancel_hotkey_capture')).toHaveLength(1);
  });
});
