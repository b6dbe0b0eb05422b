import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SETTINGS, framesDrawn, launch, state, type Opened } from './fixtures';
import { mainLine, openOverlay as openWith, pill } from './overlay-helpers';

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const openOverlay = (options: { clock?: boolean; sounds?: boolean } = {}) => openWith(browser, options);

describe('device notices', () => {
  it('expire 4.6 s after arrival, and a newer notice starts its own 4.6 s', async () => {
    const { page, emit } = await openOverlay({ clock: true });
    await emit('vocira://device-changed', { device: 'USB Mic', reason: 'connected' });
    await expect.poll(() => mainLine(page)).toBe('Switched to USB Mic');
    await page.clock.runFor(3000);
    await emit('vocira://device-changed', { device: 'Headset', reason: 'restored' });
    await expect.poll(() => mainLine(page)).toBe('Back on Headset');
    await page.clock.runFor(4500);
    expect(await pill(page).count()).toBe(1);
    await page.clock.runFor(200);
    await expect.poll(() => pill(page).count()).toBe(0);
  });

  it('wait during a dictation and show when it ends in idle before they expire', async () => {
    const { page, emit } = await openOverlay({ clock: true });
    await emit('vocira://state', state('listening'));
    await emit('vocira://device-changed', { device: 'USB Mic', reason: 'connected' });
    expect(await pill(page).getAttribute('data-kind')).toBe('phase');
    await page.clock.runFor(2000);
    await emit('vocira://state', state('idle'));
    await expect.poll(() => mainLine(page)).toBe('Switched to USB Mic');
    await page.clock.runFor(2700);
    await expect.poll(() => pill(page).count()).toBe(0);
  });

  it('that expired during the dictation are not shown afterwards', async () => {
    const { page, emit } = await openOverlay({ clock: true });
    await emit('vocira://state', state('listening'));
    await emit('vocira://device-changed', { device: 'USB Mic', reason: 'connected' });
    await page.clock.runFor(5000);
    await emit('vocira://state', state('idle'));
    await page.clock.runFor(100);
    expect(await pill(page).count()).toBe(0);
  });
});

describe('sound cues', () => {
  const tones = async (opened: Opened) => (await opened.mock()).tones.map((t) => t.frequency);

  it('play on phase changes only', async () => {
    const opened = await openOverlay();
    const { emit } = opened;
    await emit('vocira://state', state('listening'));
    await emit('vocira://state', state('listening'));
    await emit('vocira://state', state('transcribing'));
    await emit('vocira://state', state('pasting'));
    await emit('vocira://state', state('done', { text: 'x' }));
    await emit('vocira://state', state('idle'));
    expect(await tones(opened)).toEqual([660, 880, 880, 587]);
    expect((await opened.mock()).tones.map((t) => t.at)).toEqual([0, 0.07, 0, 0.06]);
  });

  it('play nothing for a cancelled dictation and only the error cue for a failed one', async () => {
    const opened = await openOverlay();
    await opened.emit('vocira://state', state('listening'));
    await opened.emit('vocira://state', state('idle'));
    await opened.emit('vocira://state', state('listening'));
    await opened.emit('vocira://state', state('error', { message: 'No microphone found.' }));
    expect(await tones(opened)).toEqual([660, 880, 660, 880, 330]);
  });

  it('play the notice cue for AirPods only', async () => {
    const opened = await openOverlay();
    await opened.emit('vocira://device-changed', { device: 'USB', reason: 'connected' });
    await opened.emit('vocira://device-changed', { device: 'AirPods', reason: 'airpods' });
    expect(await tones(opened)).toEqual([523.25, 783.99]);
  });

  it('stay silent while sounds are off, and follow the settings event', async () => {
    const opened = await openOverlay({ sounds: false });
    await opened.page.waitForFunction(() => (window as any).__mock.state.calls.length > 0);
    await framesDrawn(opened.page);
    await opened.emit('vocira://state', state('listening'));
    await opened.emit('vocira://device-changed', { device: 'AirPods', reason: 'airpods' });
    expect(await tones(opened)).toEqual([]);
    await opened.emit('vocira://settings', { ...SETTINGS, sounds: true });
    await opened.emit('vocira://state', state('error'));
    expect(await tones(opened)).toEqual([330]);
  });
});

