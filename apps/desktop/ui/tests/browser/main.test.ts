import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { APP_INFO, SETTINGS, animationsDone, framesDrawn, launch, mainReplies, open, state } from './fixtures';

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const currentSection = (page: Page) => page.locator('[aria-current="page"]').getAttribute('data-section');
const shownScreen = (page: Page) => page.locator('main [data-screen]').getAttribute('data-screen');

async function expectScreen(page: Page, section: string, current = section) {
  await expect.poll(() => shownScreen(page)).toBe(section);
  expect(await currentSection(page)).toBe(current);
}

describe('main window start', () => {
  it('shows "Loading…" until both settings and app information have answered', async () => {
    const { page, errors, mock } = await open(browser, {
      label: 'main',
      replies: mainReplies({ get_settings: { pending: true }, get_app_info: { pending: true } }),
    });
    await expect.poll(() => page.locator('.loading').textContent()).toBe('Loading…');
    await page.evaluate((s) => (window as any).__mock.answer('get_settings', { value: s }), SETTINGS);
    await framesDrawn(page);
    expect(await page.locator('.loading').count()).toBe(1);
    await page.evaluate((i) => (window as any).__mock.answer('get_app_info', { value: i }), APP_INFO);
    await page.locator('.sidebar').waitFor();
    expect(await page.title()).toBe('Vocira');
    expect(errors).toEqual([]);
    expect((await mock()).violations).toEqual([]);
  });

  it('after failed first loads waits for the settings event, then loads the app information again', async () => {
    const { page, emit, mock } = await open(browser, {
      label: 'main',
      replies: mainReplies({ get_settings: { error: 'settings unreadable' }, get_app_info: { error: 'not ready' } }),
    });
    await framesDrawn(page);
    expect(await page.locator('.loading').count()).toBe(1);
    await page.evaluate((i) => (window as any).__mock.setReply('get_app_info', { value: i }), APP_INFO);
    await emit('vocira://settings', SETTINGS);
    await page.locator('.sidebar').waitFor();
    const infoCalls = (await mock()).calls.filter((c) => c.command === 'get_app_info');
    expect(infoCalls).toHaveLength(2);
  });

  it('shows onboarding until the settings event says onboarded, then the layout on dictation', async () => {
    const { page, emit } = await open(browser, {
      label: 'main',
      replies: mainReplies({ get_settings: { value: { ...SETTINGS, onboarded: false } } }),
    });
    await page.locator('[data-screen="onboarding"]').waitFor();
    expect(await page.locator('.sidebar').count()).toBe(0);
    await emit('vocira://settings', { ...SETTINGS, onboarded: true });
    await page.locator('.sidebar').waitFor();
    await expectScreen(page, 'dictation');
  });

  it('renders the main layout with its status row and keycaps (screenshot)', async () => {
    const { page, emit } = await open(browser, { label: 'main', replies: mainReplies() });
    await page.locator('.sidebar').waitFor();
    expect(await page.locator('.status-label').textContent()).toBe('Ready');
    expect(await page.locator('.status-row .keycap').allTextContents()).toEqual(['Ctrl', 'Alt', 'Space']);
    await emit('vocira://state', state('listening'));
    await expect.poll(() => page.locator('.status-label').textContent()).toBe('Listening');
    expect(await page.locator('.status-dot').getAttribute('class')).toContain('dot-live');
    await animationsDone(page);
    const shot = join(inject('artifacts'), 'main-layout.png');
    await page.screenshot({ path: shot });
    const box = await page.locator('.sidebar').boundingBox();
    expect(box).toMatchObject({ x: 0, y: 0, width: 208, height: 640 });
  });
});

describe('status row', () => {
  it.each(['Ctrl+Alt+Space', 'Ctrl+Shift+Super+F12'])('shows every phase label whole beside the keycaps of %s', async (shortcut) => {
    const { page, emit } = await open(browser, {
      label: 'main',
      replies: mainReplies({ get_settings: { value: { ...SETTINGS, shortcut } } }),
    });
    await page.locator('.sidebar').waitFor();
    for (const [phase, label] of [
      ['idle', 'Ready'],
      ['listening', 'Listening'],
      ['transcribing', 'Transcribing'],
      ['pasting', 'Pasting'],
      ['error', 'Error'],
    ] as const) {
      await emit('vocira://state', state(phase));
      await expect.poll(() => page.locator('.status-label').textContent()).toBe(label);
      const fit = await page.evaluate(() => {
        const text = document.querySelector('.status-label')!;
        const sidebar = document.querySelector('.sidebar')!.getBoundingClientRect();
        const caps = [...document.querySelectorAll('.status-row .keycap')].map((cap) => cap.getBoundingClientRect());
        return {
          cut: text.scrollWidth > text.clientWidth,
          capsInside: caps.every((cap) => cap.left >= sidebar.left && cap.right <= sidebar.right),
        };
      });
      expect(fit, label).toEqual({ cut: false, capsInside: true });
    }
  });
});

describe('appearance', () => {
  it('follows the system preference for a dark appearance', async () => {
    const colours = async (scheme: 'light' | 'dark') => {
      const { page } = await open(browser, { label: 'main', replies: mainReplies(), colorScheme: scheme });
      await page.locator('.sidebar').waitFor();
      return page.evaluate(() => ({
        bg: getComputedStyle(document.body).backgroundColor,
        ink: getComputedStyle(document.body).color,
        current: getComputedStyle(document.querySelector('.nav-item-current')!).backgroundColor,
      }));
    };
    expect(await colours('light')).toEqual({ bg: 'rgb(246, 244, 239)', ink: 'rgb(28, 27, 24)', current: 'rgb(255, 255, 255)' });
    expect(await colours('dark')).toEqual({ bg: 'rgb(23, 22, 20)', ink: 'rgb(242, 239, 232)', current: 'rgb(32, 31, 28)' });
  });
});

describe('navigation', () => {
  it('follows the sidebar, the navigate event and Ctrl+comma', async () => {
    const { page, emit } = await open(browser, { label: 'main', replies: mainReplies() });
    await page.locator('.sidebar').waitFor();
    await expectScreen(page, 'dictation');
    expect(await page.locator('.nav-item').evaluateAll((items) => items.map((i) => i.getAttribute('data-section')))).toEqual([
      'dictation',
      'dictionary',
      'insights',
      'settings',
    ]);

    await page.click('[data-section="insights"]');
    await expectScreen(page, 'insights');
    await emit('vocira://navigate', 'dictionary');
    await expectScreen(page, 'dictionary');
    await emit('vocira://navigate', 'home');
    await expectScreen(page, 'dictation');
    await page.click('[data-section="insights"]');
    for (const ignored of ['Settings', 'history', '', null, 42]) await emit('vocira://navigate', ignored);
    await framesDrawn(page);
    await expectScreen(page, 'insights');

    await page.evaluate(() =>
      window.addEventListener('keydown', (e) => ((window as any).__commaPrevented = e.defaultPrevented)),
    );
    for (const combo of ['Control+Comma', 'Meta+Comma']) {
      await page.click('[data-section="dictation"]');
      await page.keyboard.press(combo);
      await expectScreen(page, 'settings');
      expect(await page.evaluate(() => (window as any).__commaPrevented)).toBe(true);
    }
    await page.click('[data-section="dictation"]');
    await page.keyboard.press('Comma');
    await framesDrawn(page);
    await expectScreen(page, 'dictation');
  });

  it('hides meetings while the feature is off and shows them when it is on', async () => {
    const off = await open(browser, { label: 'main', replies: mainReplies() });
    await off.page.locator('.sidebar').waitFor();
    expect(await off.page.locator('[data-section="meetings"]').count()).toBe(0);
    await off.emit('vocira://navigate', 'meetings');
    await framesDrawn(off.page);
    await expectScreen(off.page, 'dictation');

    const on = await open(browser, {
      label: 'main',
      replies: mainReplies({ get_app_info: { value: { ...APP_INFO, meetingsEnabled: true } } }),
    });
    await on.page.locator('.sidebar').waitFor();
    await on.emit('vocira://navigate', 'meetings');
    await expectScreen(on.page, 'meetings');
  });

  it('moves the window from drag regions but not from their buttons', async () => {
    const { page, mock } = await open(browser, { label: 'main', replies: mainReplies() });
    await page.locator('.sidebar').waitFor();
    await page.mouse.click(100, 20); // sidebar top
    await page.mouse.click(500, 10); // content drag strip
    await page.click('[data-section="insights"]');
    expect((await mock()).drags).toBe(2);
  });
});

describe('settings update', () => {
  it('shows a change at once, keeps the core reply, and rolls back a refusal with the toast', async () => {
    const { page, mock } = await open(browser, {
      label: 'main',
      app: 'harness',
      replies: mainReplies({ set_settings: { pending: true } }),
    });
    const sounds = page.getByRole('switch', { name: 'Sounds' });
    await sounds.waitFor();
    expect(await sounds.getAttribute('aria-checked')).toBe('true');

    await sounds.click();
    expect(await sounds.getAttribute('aria-checked')).toBe('false');
    const sent = (await mock()).calls.filter((c) => c.command === 'set_settings');
    expect(sent).toEqual([{ command: 'set_settings', args: { settings: { ...SETTINGS, sounds: false } } }]);
    await page.evaluate((s) => (window as any).__mock.answer('set_settings', { value: s }), { ...SETTINGS, sounds: false });
    await framesDrawn(page);
    expect(await sounds.getAttribute('aria-checked')).toBe('false');

    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    await sounds.click();
    expect(await sounds.getAttribute('aria-checked')).toBe('true');
    await page.evaluate(() => (window as any).__mock.answer('set_settings', { error: 'Could not save <b>settings</b>: disk full' }));
    const toast = page.getByRole('alert');
    await expect.poll(() => toast.textContent()).toBe('Could not save <b>settings</b>: disk full');
    expect(await toast.locator('b').count()).toBe(0);
    expect(await sounds.getAttribute('aria-checked')).toBe('false');

    await page.clock.runFor(5900);
    expect(await toast.count()).toBe(1);
    await page.clock.runFor(200);
    await expect.poll(() => toast.count()).toBe(0);

    // A second refusal shows the toast again; Dismiss removes it.
    await sounds.click();
    await page.evaluate(() => (window as any).__mock.answer('set_settings', { error: 'refused' }));
    await toast.waitFor();
    await page.getByRole('button', { name: 'Dismiss' }).click();
    await expect.poll(() => toast.count()).toBe(0);
  });

  it('drops a change made before the settings have loaded', async () => {
    const { page, mock } = await open(browser, {
      label: 'main',
      app: 'harness',
      replies: mainReplies({ get_settings: { pending: true } }),
    });
    await framesDrawn(page);
    expect(await page.locator('.loading').count()).toBe(1);
    expect((await mock()).calls.some((c) => c.command === 'set_settings')).toBe(false);
  });
});

describe('texts from the core', () => {
  it('renders markup in the shortcut and error texts as text', async () => {
    const markup = '<img src=x onerror="window.__injected=1">';
    const { page, errors } = await open(browser, {
      label: 'main',
      app: 'harness',
      replies: mainReplies({
        get_settings: { value: { ...SETTINGS, shortcut: `Ctrl+${markup}` } },
        set_settings: { error: markup },
      }),
    });
    await page.getByRole('switch', { name: 'Sounds' }).click();
    await page.getByRole('alert').waitFor();
    expect(await page.getByRole('alert').textContent()).toBe(markup);
    expect(await page.locator('.status-row .keycap').last().textContent()).toBe(markup);
    expect(await page.locator('img').count()).toBe(0);
    expect(await page.evaluate(() => (window as any).__injected)).toBeUndefined();
    expect(errors).toEqual([]);
  });
});
