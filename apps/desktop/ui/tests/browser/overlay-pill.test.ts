import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { animationsDone, launch, state } from './fixtures';
import { detail, isOpen, mainLine, openOverlay as openWith, pill } from './overlay-helpers';

let browser: Browser;
let analysis: Page;
beforeAll(async () => {
  browser = await launch();
  analysis = await (await browser.newContext()).newPage();
});
afterAll(async () => {
  await browser?.close();
});

const openOverlay = (options: { clock?: boolean } = {}) => openWith(browser, options);

/** Bounding box of the painted pixels of a transparent screenshot, measured in a blank page. */
async function paintedBox(png: Buffer) {
  return analysis.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const ctx = canvas.getContext('2d')!;
    ctx.drawImage(image, 0, 0);
    const { data: px } = ctx.getImageData(0, 0, image.width, image.height);
    let left = image.width, right = -1, top = image.height, bottom = -1;
    for (let y = 0; y < image.height; y++) {
      for (let x = 0; x < image.width; x++) {
        if (px[(y * image.width + x) * 4 + 3]! > 40) {
          left = Math.min(left, x);
          right = Math.max(right, x);
          top = Math.min(top, y);
          bottom = Math.max(bottom, y);
        }
      }
    }
    return right < 0 ? null : { left, right, top, bottom, width: image.width, height: image.height };
  }, png.toString('base64'));
}

describe('overlay pill', () => {
  it('draws nothing while idle and a transparent page', async () => {
    const { page, errors, mock } = await openOverlay();
    expect(await page.evaluate(() => document.body.classList.contains('overlay'))).toBe(true);
    expect(await pill(page).count()).toBe(0);
    expect(await paintedBox(await page.screenshot({ omitBackground: true }))).toBeNull();
    const calls = (await mock()).calls.map((c) => c.command);
    expect(calls).toEqual(['get_settings']);
    expect(errors).toEqual([]);
    expect((await mock()).violations).toEqual([]);
  });

  const phases: { name: string; events: [string, unknown][]; tone: string; main: string; detail: string }[] = [
    { name: 'listening', events: [['vocira://state', state('listening')], ['vocira://level', 0.8]], tone: 'neutral', main: '', detail: '' },
    {
      name: 'listening-partial',
      events: [['vocira://state', state('listening')], ['vocira://partial', 'hello   there\nworld']],
      tone: 'neutral',
      main: 'hello there world',
      detail: '',
    },
    { name: 'transcribing', events: [['vocira://state', state('transcribing')]], tone: 'neutral', main: 'Transcribing…', detail: '' },
    { name: 'pasting', events: [['vocira://state', state('pasting')]], tone: 'neutral', main: 'Pasting…', detail: '' },
    {
      name: 'done',
      events: [['vocira://state', state('done', { text: 'Hello world.', stats: { words: 1, audioMs: 1500 } })]],
      tone: 'good',
      main: 'Hello world.',
      detail: '1 word · 1.5 s',
    },
    {
      name: 'error',
      events: [['vocira://state', state('error', { message: 'Copied to clipboard. Grant Accessibility to paste automatically.' })]],
      tone: 'bad',
      main: 'Copied to clipboard.',
      detail: 'Grant Accessibility to paste automatically.',
    },
    { name: 'error-empty', events: [['vocira://state', state('error')]], tone: 'bad', main: 'Something went wrong', detail: '' },
    {
      name: 'notice-airpods',
      events: [['vocira://device-changed', { device: 'AirPods Pro', reason: 'airpods' }]],
      tone: 'warn',
      main: 'Now on AirPods Pro',
      detail: 'AirPods aren’t great for dictation — the mic drops to call quality, and the first word can cut off.',
    },
    {
      name: 'notice-unavailable',
      events: [['vocira://device-changed', { device: 'Built-in Audio', reason: 'unavailable' }]],
      tone: 'neutral',
      main: 'Microphone unplugged — now using Built-in Audio',
      detail: '',
    },
    {
      name: 'notice-restored',
      events: [['vocira://device-changed', { device: 'USB Mic', reason: 'restored' }]],
      tone: 'good',
      main: 'Back on USB Mic',
      detail: '',
    },
  ];

  it.each(phases)('renders $name (screenshot)', async ({ name, events, tone, main, detail: detailText }) => {
    // Notices expire after 4.6 s: their page clock stands still, so a slow machine cannot lose one mid-check.
    const notice = name.startsWith('notice-');
    const { page, emit, errors } = await openOverlay({ clock: notice });
    for (const [event, payload] of events) await emit(event, payload);
    await pill(page).waitFor();
    if (notice) await page.clock.runFor(400);
    expect(await pill(page).getAttribute('class')).toContain(`tone-${tone}`);
    expect(await pill(page).getAttribute('role')).toBe('status');
    expect(await mainLine(page)).toBe(main);
    expect(await detail(page)).toBe(detailText);
    if (detailText) await expect.poll(() => isOpen(page)).toBe(true);
    if (name === 'listening') expect(await page.locator('.level-bar').count()).toBe(9);
    await animationsDone(page);
    const png = await page.screenshot({ omitBackground: true, path: join(inject('artifacts'), `overlay-${name}.png`) });
    const box = (await paintedBox(png))!;
    expect(box).not.toBeNull();
    // Centred at the bottom, 12 px above the edge (the shadow spreads below it).
    expect(Math.abs(box.left + box.right - (box.width - 1))).toBeLessThanOrEqual(4);
    const rect = (await pill(page).boundingBox())!;
    expect(Math.round(180 - (rect.y + rect.height))).toBe(12);
    expect(errors).toEqual([]);
  });

  it('moves the level bars with the level without redrawing the pill', async () => {
    const { page, emit } = await openOverlay();
    await emit('vocira://state', state('listening'));
    await page.locator('.level-bar').first().waitFor();
    const centre = () => page.locator('.level-bar').nth(4).evaluate((el) => new DOMMatrix(getComputedStyle(el).transform).d);
    await expect.poll(centre).toBeLessThan(0.2);
    await page.evaluate(() => {
      (window as any).__pillNode = document.querySelector('.pill');
    });
    for (let i = 0; i < 6; i++) await emit('vocira://level', 1);
    await expect.poll(centre).toBeGreaterThan(0.5);
    expect(await page.evaluate(() => (window as any).__pillNode === document.querySelector('.pill'))).toBe(true);
  });

  it('shows the tail of a long partial text', async () => {
    const { page, emit } = await openOverlay();
    await emit('vocira://state', state('listening'));
    const text = 'x' + 'abcdefghij'.repeat(4) + 'klmnop'; // 47 characters
    await emit('vocira://partial', text);
    await expect.poll(() => mainLine(page)).toBe('…' + text.slice(1));
    await emit('vocira://partial', text.slice(1));
    await expect.poll(() => mainLine(page)).toBe(text.slice(1));
    // The partial text is emptied when the phase returns to idle.
    await emit('vocira://state', state('idle'));
    await emit('vocira://state', state('listening'));
    await expect.poll(() => page.locator('.level-bar').count()).toBe(9);
  });

  it('opens a done detail after a pause and closes it at once', async () => {
    const { page, emit } = await openOverlay({ clock: true });
    await emit('vocira://state', state('done', { text: 'Hi', stats: { words: 12, audioMs: 6000 } }));
    await pill(page).waitFor();
    expect(await detail(page)).toBe('12 words · 6.0 s · 120 wpm');
    await page.clock.runFor(200);
    expect(await isOpen(page)).toBe(false);
    await page.clock.runFor(200);
    expect(await isOpen(page)).toBe(true);
    await emit('vocira://state', state('pasting'));
    await expect.poll(() => isOpen(page)).toBe(false);
  });

  it('keeps one pill between later phases and makes a new one when listening starts or ends', async () => {
    const { page, emit } = await openOverlay();
    const mark = () => page.evaluate(() => ((window as any).__pillNode = document.querySelector('.pill')));
    const same = () => page.evaluate(() => (window as any).__pillNode === document.querySelector('.pill'));
    await emit('vocira://state', state('listening'));
    await pill(page).waitFor();
    await mark();
    await emit('vocira://state', state('transcribing'));
    expect(await same()).toBe(false);
    await mark();
    await emit('vocira://state', state('pasting'));
    await emit('vocira://state', state('done', { text: 'ok' }));
    await emit('vocira://state', state('error', { message: 'Paste failed' }));
    expect(await same()).toBe(true);
  });
});

describe('texts from the core in the overlay', () => {
  const markup = '<img src=x onerror="__injected=1"><b>b</b>';
  it.each([
    ['partial text', [['vocira://state', state('listening')], ['vocira://partial', markup]]],
    ['state message', [['vocira://state', state('transcribing', { message: markup })]]],
    ['pasted text', [['vocira://state', state('done', { text: markup, stats: { words: 3, audioMs: 2500 } })]]],
    ['error message', [['vocira://state', state('error', { message: `${markup}. ${markup}` })]]],
    ['device name', [['vocira://device-changed', { device: markup, reason: 'airpods' }]]],
  ] as [string, [string, unknown][]][])('%s', async (_name, events) => {
    // The page clock stands still, so a notice cannot expire mid-check on a slow machine.
    const { page, emit, errors } = await openOverlay({ clock: true });
    for (const [event, payload] of events) await emit(event, payload);
    await pill(page).waitFor();
    await expect.poll(() => page.locator('.pill').textContent()).toContain(markup);
    expect(await page.locator('.pill img, .pill b').count()).toBe(0);
    expect(await page.evaluate(() => (window as any).__injected)).toBeUndefined();
    expect(errors).toEqual([]);
  });
});

describe('device notices', () => {
  // Names the sound server gives ordinary microphones; the lead texts differ in length by reason.
  it.each([
    ['unavailable', 'Built-in Audio Analog Stereo'],
    ['unavailable', 'HD Pro Webcam C920 Analog Stereo'],
    ['connected', 'USB PnP Sound Device Mono'],
    ['restored', 'Jabra Link 380 Mono'],
    ['airpods', 'Ada’s AirPods Pro Headset Microphone'],
  ])('%s: "%s" is shown whole inside the window', async (reason, device) => {
    const { page, emit } = await openOverlay({ clock: true });
    await emit('vocira://device-changed', { device, reason });
    await pill(page).waitFor();
    const fit = await page.evaluate(() => {
      const main = document.querySelector('.pill-main')!;
      const box = document.querySelector('.pill')!.getBoundingClientRect();
      return {
        overflows: main.scrollWidth > main.clientWidth || main.scrollHeight > main.clientHeight,
        inside: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
      };
    });
    expect(await page.locator('.pill-device').textContent()).toBe(device);
    expect(fit).toEqual({ overflows: false, inside: true });
  });
});
