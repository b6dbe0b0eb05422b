// Where WebKitGTK puts the overlay pill and the main window's parts.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SETTINGS, mainReplies, state } from '../browser/fixtures';
import { WebKitPage } from './page';

let page: WebKitPage;
beforeAll(async () => {
  page = await WebKitPage.start();
});
afterAll(async () => {
  await page?.close();
});

/**
 * The pill's box once its animations have ended and the page has drawn the
 * frame after: WebKit reports an animation finished before the next frame
 * takes its last transform off the element.
 */
async function restingPill() {
  await page.element('.pill');
  return page.session.executeAsync<{ x: number; y: number; width: number; height: number }>(
    'const done = arguments[arguments.length - 1]; const pill = document.querySelector(".pill");' +
      'Promise.allSettled(pill.getAnimations().map((a) => a.finished)).then(() => requestAnimationFrame(() => {' +
      'const r = pill.getBoundingClientRect(); done({ x: r.x, y: r.y, width: r.width, height: r.height }); }));',
  );
}

describe('overlay pill', () => {
  it('sits at the bottom centre and cuts a long line at 300 px with an ellipsis', async () => {
    // The program's overlay window is 440 px wide; the test browser's toolbar
    // needs a little more, and the pill is placed relative to the window.
    await page.open({
      label: 'overlay',
      replies: { get_settings: { value: SETTINGS } },
      viewport: { width: 480, height: 180 },
    });
    await page.waitFor('return window.__mock.listening("vocira://state") > 0', 'the state subscription');
    expect(await page.run('return getComputedStyle(document.body).backgroundColor')).toBe('rgba(0, 0, 0, 0)');

    await page.emit(
      'vocira://state',
      state('transcribing', { message: 'Transcribing a rather long recording of the weekly planning meeting…' }),
    );
    const pill = await restingPill();
    expect(Math.abs(pill.x + pill.width / 2 - 240)).toBeLessThanOrEqual(1);
    expect(pill.y + pill.height).toBeCloseTo(180 - 12, 0);
    const main = await page.run<{ width: number; scroll: number; client: number; overflow: string }>(
      'const m = document.querySelector(".pill-main"); return { width: m.offsetWidth, scroll: m.scrollWidth, client: m.clientWidth, overflow: getComputedStyle(m).textOverflow }',
    );
    expect(main.width).toBeLessThanOrEqual(300);
    expect(main.scroll).toBeGreaterThan(main.client);
    expect(main.overflow).toBe('ellipsis');
    await page.screenshot('webkit-overlay-transcribing.png');

    // An error opens its detail line under the main line, inside the pill.
    await page.emit('vocira://state', state('error', { message: 'Copied to clipboard. Paste it with Ctrl+V.' }));
    await page.waitFor('return document.querySelector(".pill-open")', 'the detail line to open');
    const opened = await restingPill();
    const detail = await page.rect('.pill-detail-inner');
    expect(detail!.y).toBeGreaterThan((await page.rect('.pill-main'))!.y);
    expect(detail!.y + detail!.height).toBeLessThanOrEqual(opened.y + opened.height);
    expect(opened.y + opened.height).toBeCloseTo(180 - 12, 0);
  });
});

describe('main window', () => {
  it('keeps the sidebar at 208 px and the screen column at most 720 px', async () => {
    await page.open({ label: 'main', replies: mainReplies({ get_history: { value: [] } }) });
    await page.element('main [data-screen="dictation"]');
    expect(await page.rect('.sidebar')).toEqual({ x: 0, y: 0, width: 208, height: 640 });
    const row = await page.rect('.status-row');
    expect(row!.x + row!.width).toBeLessThanOrEqual(208);
    expect(
      await page.run('return [...document.querySelectorAll(".status-row .keycap")].map((k) => k.textContent)'),
    ).toEqual(['Ctrl', 'Alt', 'Space']);

    const wide = { width: 1400, height: 800 };
    await page.open({ label: 'main', replies: mainReplies({ get_history: { value: [] } }), viewport: wide });
    await page.element('main [data-screen="dictation"]');
    const screen = await page.rect('main [data-screen="dictation"]');
    expect(screen!.width).toBeLessThanOrEqual(720);
    expect(screen!.x).toBeGreaterThan(208);
  });

  it('lays out the onboarding column and its step indicator (screenshot)', async () => {
    await page.open({
      label: 'main',
      replies: mainReplies({ get_settings: { value: { ...SETTINGS, onboarded: false } } }),
    });
    await page.element('[data-screen="onboarding"]');
    await page.waitFor(
      'return document.querySelector(".onboarding-column")?.getAnimations().length === 0',
      'the step to come to rest',
    );
    const column = await page.rect('.onboarding-column');
    const scroller = await page.run<number>('return document.querySelector(".onboarding-scroll").clientWidth');
    expect(column!.width).toBe(560);
    expect(column!.x).toBe((scroller - 560) / 2);
    const steps = await page.run<number[]>(
      'return [...document.querySelectorAll(".step-dot")].map((s) => s.getBoundingClientRect().width)',
    );
    expect(steps).toEqual([24, 6, 6, 6]);
    await page.screenshot('webkit-onboarding.png');
  });
});
