import { join } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { SETTINGS, animationsDone, framesDrawn, launch, mainReplies, open, state } from './fixtures';
import type { Reply } from './mock-bridge';

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const MODELS = [
  {
    id: 'small',
    label: 'Small',
    description: 'Fast.',
    sizeBytes: 487_000_000,
    recommended: true,
    downloaded: false,
    downloading: false,
  },
  {
    id: 'base',
    label: 'Base',
    description: 'Faster.',
    sizeBytes: 148_000_000,
    recommended: false,
    downloaded: false,
    downloading: false,
  },
];

async function openOnboarding(replies: Record<string, Reply>) {
  const opened = await open(browser, {
    label: 'main',
    viewport: { width: 960, height: 760 },
    replies: mainReplies({
      get_settings: { value: { ...SETTINGS, onboarded: false } },
      list_models: { value: MODELS },
      download_model: { pending: true },
      cancel_model_download: { value: null },
      set_settings: { pending: true },
      ...replies,
    }),
  });
  await opened.page.locator('[data-screen="onboarding"]').waitFor();
  const calls = async (command: string) => (await opened.mock()).calls.filter((c) => c.command === command);
  const shot = (name: string) =>
    animationsDone(opened.page).then(() => opened.page.screenshot({ path: join(inject('artifacts'), name) }));
  return { ...opened, calls, shot };
}

describe('onboarding', () => {
  it('walks welcome, polled permissions, the automatic download with its cancel, and the try step (screenshots)', async () => {
    const { page, emit, calls, shot } = await openOnboarding({
      get_permissions: { value: { microphone: 'not-determined', accessibility: false, accessibilityRequired: false } },
      request_microphone: { value: 'granted' },
      complete_onboarding: { value: { ...SETTINGS, onboarded: true } },
    });
    expect(await page.locator('.step-title').textContent()).toBe('Speak anywhere.Your words stay yours.');
    await shot('onboarding-welcome.png');
    await page.getByRole('button', { name: 'Get started' }).click();

    // Permissions: only the microphone card, Continue held until it is granted.
    await expect.poll(() => page.locator('.permission-card').getAttribute('data-status')).toBe('missing');
    expect(await page.locator('.permission-card').count()).toBe(1);
    const cont = page.getByRole('button', { name: 'Continue' });
    expect(await cont.isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'Skip for now' }).count()).toBe(1);
    await shot('onboarding-permissions.png');
    // Click first: once the core reports the grant, the next poll replaces the button.
    await page.getByRole('button', { name: 'Allow' }).click();
    await expect.poll(async () => (await calls('request_microphone')).length).toBe(1);
    await page.evaluate(() =>
      (window as any).__mock.setReply('get_permissions', {
        value: { microphone: 'granted', accessibility: false, accessibilityRequired: false },
      }),
    );
    await expect.poll(() => page.locator('.permission-card').getAttribute('data-status')).toBe('granted');
    expect(await page.getByRole('button', { name: 'Skip for now' }).count()).toBe(0);
    await cont.click();

    // Engine: the chosen model starts downloading by itself.
    await expect.poll(async () => (await calls('download_model')).length).toBe(1);
    expect((await calls('download_model'))[0]!.args).toEqual({ id: 'small' });
    const next = page.locator('.step-footer .btn-primary');
    expect(await next.textContent()).toBe('Downloading…');
    expect(await next.isDisabled()).toBe(true);
    await emit('vocira://model-progress', {
      model: 'small',
      downloaded: 50,
      total: 100,
      done: false,
      error: null,
      cancelled: false,
    });
    await expect.poll(() => page.locator('.model-percent').textContent()).toBe('50%');
    await shot('onboarding-engine.png');
    // Another choice cancels the running download.
    await page.locator('[data-model="base"]').click();
    await expect.poll(async () => (await calls('cancel_model_download')).length).toBe(1);
    expect((await calls('cancel_model_download'))[0]!.args).toEqual({ id: 'small' });
    expect(((await calls('set_settings'))[0]!.args.settings as { localModel: string }).localModel).toBe('base');
    // The core's answer: base is chosen and downloaded.
    await page.evaluate(
      (m) => (window as any).__mock.setReply('list_models', { value: m }),
      [MODELS[0], { ...MODELS[1], downloaded: true }],
    );
    await emit('vocira://settings', { ...SETTINGS, onboarded: false, localModel: 'base' });
    await emit('vocira://model-progress', {
      model: 'base',
      downloaded: 1,
      total: 1,
      done: true,
      error: null,
      cancelled: false,
    });
    await expect.poll(() => next.textContent()).toBe('Continue');
    // The new choice needed a download of its own; the cancelled one was not restarted.
    expect((await calls('download_model')).map((c) => c.args.id)).toEqual(['small', 'base']);
    await next.click();

    // Try: finish anyway until a dictation completes.
    await expect.poll(() => page.locator('.step-footer .btn-primary').textContent()).toBe('Finish anyway');
    await emit('vocira://state', state('done'));
    await expect.poll(() => page.locator('.step-footer .btn-primary').textContent()).toBe('Finish');
    expect(await page.getByRole('button', { name: 'Skip' }).count()).toBe(0);
    await shot('onboarding-try.png');
    await page.locator('.step-footer .btn-primary').click();
    await expect.poll(async () => (await calls('complete_onboarding')).length).toBe(1);
    await emit('vocira://settings', { ...SETTINGS, onboarded: true });
    await page.locator('main [data-screen="dictation"]').waitFor();
  }, 300_000);

  it('starts a failed download afresh when its model is chosen again', async () => {
    const { page, calls } = await openOnboarding({
      get_permissions: { value: { microphone: 'granted', accessibility: true, accessibilityRequired: false } },
      list_models: { value: [MODELS[0], { ...MODELS[1], downloaded: true }] },
      download_model: { error: 'No space left on the disk.' },
    });
    await page.getByRole('button', { name: 'Get started' }).click();
    await page.getByRole('button', { name: 'Continue' }).click();
    const small = page.locator('[data-model="small"]');
    await expect.poll(() => small.locator('.model-error').textContent()).toBe('No space left on the disk.');
    expect(await calls('download_model')).toHaveLength(1);

    await page.evaluate(() => (window as any).__mock.setReply('download_model', { pending: true }));
    await page.locator('[data-model="base"]').click();
    await expect.poll(() => page.locator('.step-footer .btn-primary').textContent()).toBe('Continue');
    await small.click();
    await expect.poll(async () => (await calls('download_model')).map((c) => c.args.id)).toEqual(['small', 'small']);
    await expect.poll(() => small.locator('.model-percent').textContent()).toBe('0%');
    expect(await small.locator('.model-error').count()).toBe(0);
  }, 300_000);

  it('shows a refused change on the step and leaves no old refusal for the main layout', async () => {
    const { page, emit, calls } = await openOnboarding({
      get_permissions: { value: { microphone: 'granted', accessibility: true, accessibilityRequired: false } },
      list_models: { value: [{ ...MODELS[0], downloaded: true }] },
      set_settings: { error: 'Ctrl+Alt+K is taken by another program.' },
      start_hotkey_capture: { value: null },
      complete_onboarding: { value: { ...SETTINGS, onboarded: true } },
    });
    await page.getByRole('button', { name: 'Get started' }).click();
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.locator('.step-footer .btn-primary').click();
    const record = async () => {
      await page.locator('.recorder-button').click();
      await expect.poll(async () => (await calls('start_hotkey_capture')).length).toBeGreaterThan(0);
      await emit('vocira://hotkey-captured', 'Ctrl+Alt+K');
      await expect.poll(() => page.locator('.toast').textContent()).toBe('Ctrl+Alt+K is taken by another program.');
    };
    await record();
    expect(await page.locator('.recorder-error').textContent()).toBe('Ctrl+Alt+K is taken by another program.');
    // Leaving the step takes its refusal along.
    await page.getByRole('button', { name: 'Back' }).click();
    await expect.poll(() => page.locator('.toast').count()).toBe(0);
    await page.locator('.step-footer .btn-primary').click();
    await record();
    await page.getByRole('button', { name: 'Skip', exact: true }).click();
    await expect.poll(async () => (await calls('complete_onboarding')).length).toBe(1);
    await emit('vocira://settings', { ...SETTINGS, onboarded: true });
    await page.locator('main [data-screen="dictation"]').waitFor();
    expect(await page.locator('.toast').count()).toBe(0);
  }, 300_000);

  it('stays on the try step when completing fails', async () => {
    const { page, calls } = await openOnboarding({
      get_permissions: { value: { microphone: 'granted', accessibility: true, accessibilityRequired: true } },
      list_models: { value: [{ ...MODELS[0], downloaded: true }] },
      complete_onboarding: { error: 'disk full' },
    });
    await page.getByRole('button', { name: 'Get started' }).click();
    await expect.poll(() => page.getByRole('button', { name: 'Continue' }).isDisabled()).toBe(false);
    expect(await page.getByRole('button', { name: 'Skip for now' }).count()).toBe(0);
    // On X11 there is no switch to turn on: the X server offers typing or not.
    expect(await page.locator('.permission-card').nth(1).locator('.permission-description').textContent()).toBe(
      "To paste the text into the app you're using. Vocira types the paste keys through the X keyboard extension: nothing to allow.",
    );
    expect(await page.locator('.step-subtitle').textContent()).toMatch(/Vocira only listens while you hold the shortcut\.$/);
    await page.getByRole('button', { name: 'Continue' }).click();
    await expect.poll(() => page.locator('.step-footer .btn-primary').textContent()).toBe('Continue');
    await page.locator('.step-footer .btn-primary').click();
    await page.getByRole('button', { name: 'Skip', exact: true }).click();
    await expect.poll(async () => (await calls('complete_onboarding')).length).toBe(1);
    await framesDrawn(page);
    expect(await page.locator('.onboarding').getAttribute('data-step')).toBe('try');
    expect(await calls('download_model')).toHaveLength(0);
  }, 300_000);
  it('on sway says the paste needs nothing, shows the line that binds the shortcut, and asks to press (screenshot)', async () => {
    const { page, shot } = await openOnboarding({
      list_models: { value: [{ ...MODELS[0], downloaded: true }] },
      get_permissions: {
        value: {
          microphone: 'granted',
          accessibility: true,
          accessibilityRequired: true,
          session: 'wayland',
          desktop: 'sway',
          shortcutPath: 'command',
          shortcutBinding: 'none',
          shortcutTrigger: '',
          pastePath: 'virtual-keyboard',
          swayBinding: 'bindsym Mod1+space exec /usr/bin/vocira-desktop --toggle-dictation',
          toggleCommand: '/usr/bin/vocira-desktop --toggle-dictation',
        },
      },
    });
    await page.getByRole('button', { name: 'Get started' }).click();
    await page.locator('.desktop-paths').waitFor();
    expect(await page.locator('.step-subtitle').textContent()).toMatch(/depends on Sway/);
    expect(await page.locator('.step-subtitle').textContent()).toMatch(/listens from one press of the shortcut to the next\.$/);
    expect(await page.getByText('To hear you while you dictate.').count()).toBe(1);
    expect(
      await page.locator('.permission-card').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-status'))),
    ).toEqual(['granted', 'granted']);
    expect(await page.locator('.desktop-bind-command').textContent()).toBe(
      'bindsym Mod1+space exec /usr/bin/vocira-desktop --toggle-dictation',
    );
    expect(await page.getByRole('button', { name: 'Copy' }).count()).toBe(1);
    expect(await page.getByRole('button', { name: 'Open Keyboard Settings' }).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Continue' }).isDisabled()).toBe(false);
    await shot('onboarding-permissions-sway.png');
    // The bound command toggles, so the try step says press, not hold.
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.locator('.step-footer .btn-primary').click();
    await expect.poll(() => page.locator('.try-hint').textContent()).toBe('Press to start, press again to stop.');
  });
});
