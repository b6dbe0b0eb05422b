import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { APP_INFO, launch, mainReplies, open } from './fixtures';
import type { Reply } from './mock-bridge';

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const START = { userCode: 'WDJB-MJHT', verificationUrl: 'https://vocira.invalid/device?code=WDJB-MJHT', expiresIn: 600, interval: 5 };

// Settings with the cloud in the build and the local engine chosen: the
// account cards sit in their own section.
async function openAccount(replies: Record<string, Reply>) {
  const opened = await open(browser, {
    label: 'main',
    clock: true,
    viewport: { width: 960, height: 900 },
    replies: mainReplies({
      get_app_info: { value: { ...APP_INFO, cloudEnabled: true, portalUrl: 'https://portal.vocira.invalid' } },
      get_account: { value: null },
      refresh_account: { value: null },
      list_input_devices: { value: [] },
      list_languages: { value: [] },
      list_models: { value: [] },
      get_permissions: { value: { microphone: 'granted', accessibility: true, accessibilityRequired: false } },
      get_update_status: { value: { supported: false, automatic: false, lastCheckedAt: null } },
      storage_report: { value: { rows: [], totalBytes: 0 } },
      account_sign_in_cancel: { value: null },
      ...replies,
    }),
  });
  // The page clock stands still between steps, so the poll pace can be counted.
  // On a loaded machine the moment chosen can pass before the call lands: then
  // a later one is chosen.
  for (;;) {
    const now = await opened.page.evaluate(() => Date.now());
    try {
      await opened.page.clock.pauseAt(now + 1000);
      break;
    } catch (error) {
      if (!String(error).includes('Cannot fast-forward to the past')) throw error;
    }
  }
  await opened.page.locator('[data-section="settings"]').click();
  const section = opened.page.getByRole('region', { name: 'Account' });
  await section.waitFor();
  const count = async (command: string) => (await opened.mock()).calls.filter((c) => c.command === command).length;
  const setReply = (command: string, reply: Reply) =>
    opened.page.evaluate(([c, r]) => (window as any).__mock.setReply(c, r), [command, reply] as const);
  return { ...opened, section, count, setReply };
}

const shot = async (page: Page, section: ReturnType<Page['getByRole']>, name: string) => {
  await page.clock.runFor(300); // entry animations
  await section.screenshot({ path: join(inject('artifacts'), name) });
};

describe('sign-in cards', () => {
  it('signs in through the approval card and signs out again (screenshots)', async () => {
    const { page, section, count, setReply, mock, errors } = await openAccount({
      account_sign_in_start: { pending: true },
      account_sign_in_poll: { value: { status: 'pending', account: null } },
      account_sign_out: { error: 'could not clear the keychain entry: locked' },
    });
    await expect.poll(() => section.locator('.signin-title').textContent()).toBe('Sign in to Vocira Cloud');
    await shot(page, section, 'card-sign-in.png');
    await section.getByRole('button', { name: 'Sign in' }).click();
    await expect.poll(() => section.getByRole('button', { name: 'Sign in' }).getAttribute('aria-busy')).toBe('true');
    await page.evaluate((s) => (window as any).__mock.answer('account_sign_in_start', { value: s }), START);

    await expect.poll(() => section.locator('.user-code').textContent()).toBe('WDJB-MJHT');
    expect(await section.locator('.signin-title').textContent()).toBe('Approve in your browser');
    expect(await section.getByText('Waiting…').count()).toBe(1);
    await page.clock.runFor(4900);
    expect(await count('account_sign_in_poll')).toBe(0);
    await page.clock.runFor(100);
    await expect.poll(() => count('account_sign_in_poll')).toBe(1);
    await shot(page, section, 'card-approval.png');
    await section.getByRole('button', { name: 'Open browser again' }).click();
    await expect.poll(async () => (await mock()).opened).toEqual([START.verificationUrl]);
    await setReply('account_sign_in_poll', { value: { status: 'done', account: { email: 'ada.lovelace@example.org' } } });
    await page.clock.runFor(5000);
    await expect.poll(() => section.locator('.account-email').textContent()).toBe('ada.lovelace@example.org');
    await page.clock.runFor(20_000);
    expect(await count('account_sign_in_poll')).toBe(2);
    await shot(page, section, 'card-account.png');

    await section.getByRole('button', { name: 'Manage' }).click();
    await expect.poll(async () => (await mock()).opened.at(-1)).toBe('https://portal.vocira.invalid/account');
    // A failed sign-out still clears the account on screen, and says why.
    await section.getByRole('button', { name: 'Sign out' }).click();
    await expect.poll(() => section.locator('.signin-title').textContent()).toBe('Sign in to Vocira Cloud');
    expect(await count('account_sign_out')).toBe(1);
    await expect.poll(() => section.locator('.error-box').textContent()).toBe('could not clear the keychain entry: locked');
    expect(errors).toEqual([]);
  });

  it.each([
    { status: 'denied', text: 'Request denied in the browser.' },
    { status: 'expired', text: 'That code expired. Try again.' },
  ])('keeps the code with "$text" after $status and offers Try again; Cancel returns to the sign-in card', async ({ status, text }) => {
    const { page, section, count, setReply } = await openAccount({
      account_sign_in_start: { value: { ...START, interval: 1 } },
      account_sign_in_poll: { value: { status, account: null } },
    });
    await section.getByRole('button', { name: 'Sign in' }).click();
    await section.locator('.user-code').waitFor();
    await page.clock.runFor(2000);
    await expect.poll(() => section.locator('.error-box').textContent()).toBe(text);
    expect(await section.locator('.user-code').textContent()).toBe('WDJB-MJHT');
    await page.clock.runFor(10_000);
    expect(await count('account_sign_in_poll')).toBe(1);
    // Nothing is waited for any more: the card offers a new code instead.
    expect(await section.getByText('Waiting…').count()).toBe(0);
    await setReply('account_sign_in_start', { value: { ...START, userCode: 'KQPR-ZXCV', interval: 1 } });
    await setReply('account_sign_in_poll', { value: { status: 'pending', account: null } });
    await section.getByRole('button', { name: 'Try again' }).click();
    await expect.poll(() => section.locator('.user-code').textContent()).toBe('KQPR-ZXCV');
    expect(await count('account_sign_in_start')).toBe(2);
    expect(await section.locator('.error-box').count()).toBe(0);
    expect(await section.getByText('Waiting…').count()).toBe(1);
    await page.clock.runFor(2000);
    await expect.poll(() => count('account_sign_in_poll')).toBe(2);
    await section.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => section.locator('.signin-title').textContent()).toBe('Sign in to Vocira Cloud');
    expect(await section.locator('.error-box').count()).toBe(0);
    expect(await count('account_sign_in_cancel')).toBe(1);
  });

  it('cancelling while polling stops the polls at once', async () => {
    const { page, section, count } = await openAccount({
      account_sign_in_start: { value: START },
      account_sign_in_poll: { value: { status: 'pending', account: null } },
    });
    await section.getByRole('button', { name: 'Sign in' }).click();
    await section.locator('.user-code').waitFor();
    await page.clock.runFor(10_000);
    await expect.poll(() => count('account_sign_in_poll')).toBe(2);
    await section.getByRole('button', { name: 'Cancel' }).click();
    await section.getByRole('button', { name: 'Sign in' }).waitFor();
    await page.clock.runFor(30_000);
    expect(await count('account_sign_in_poll')).toBe(2);
    expect(await count('account_sign_in_cancel')).toBe(1);
  });

  it('shows a refused start as text in the error box', async () => {
    const { section, count } = await openAccount({
      account_sign_in_start: { error: '<b>Vocira Cloud</b> is not part of this build.' },
    });
    await section.getByRole('button', { name: 'Sign in' }).click();
    await expect.poll(() => section.locator('.error-box').textContent()).toBe('<b>Vocira Cloud</b> is not part of this build.');
    expect(await section.locator('.error-box b').count()).toBe(0);
    expect(await count('account_sign_in_poll')).toBe(0);
  });
});
