// Prints the interface's performance figures:
//  - the JavaScript and CSS of the built interface, gzipped (goal: under 120 KB);
//  - the time from navigation to the first meaningful render in headless
//    Chromium: the main layout, and the overlay's first pill.
// Usage: node tools/perf.mjs [--dist DIR] [--runs N]
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { serve } from './serve.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
/** @param {string} name @param {string | undefined} fallback */
const option = (name, fallback) => {
  const i = argv.indexOf(name);
  return i >= 0 && argv[i + 1] ? argv[i + 1] : fallback;
};
const runs = Number(option('--runs', '15'));
const GOAL_KB = 120;

let dist = option('--dist', process.env.VOCIRA_UI_DIST);
const temp = mkdtempSync(join(tmpdir(), 'vocira-ui-perf-'));
if (!dist) {
  dist = join(temp, 'dist');
  const build = spawnSync(process.execPath, [join(here, 'build-dist.mjs'), dist], { stdio: 'inherit' });
  if (build.status !== 0) process.exit(build.status ?? 1);
}

// Size.
const assets = join(dist, 'assets');
let total = 0;
let raw = 0;
for (const name of readdirSync(assets).filter((n) => /\.(js|css)$/.test(n)).sort()) {
  const bytes = readFileSync(join(assets, name));
  const gz = gzipSync(bytes, { level: 9 }).length;
  total += gz;
  raw += bytes.length;
  console.log(`  ${name.padEnd(28)} ${(bytes.length / 1024).toFixed(1).padStart(7)} KB raw ${(gz / 1024).toFixed(1).padStart(7)} KB gzip`);
}
console.log(
  `size: JS+CSS ${(raw / 1024).toFixed(1)} KB raw, ${(total / 1024).toFixed(1)} KB gzipped (goal < ${GOAL_KB} KB: ${
    total / 1024 < GOAL_KB ? 'met' : 'MISSED'
  })`,
);

// Render times.
const { chromium } = await import('playwright-core');
const { url, server } = await serve({ '/app/': dist });
const browser = await chromium.launch({
  executablePath: process.env.VOCIRA_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});

// A bridge that answers at once, and an observer that notes when `selector`
// first appears (milliseconds since navigation start). The overlay's bridge
// sends a listening state as soon as the page subscribes to it.
/** @param {{ label: string, selector: string }} options */
function instrument({ label, selector }) {
  const page = /** @type {any} */ (window);
  const settings = { onboarded: true, shortcut: 'Ctrl+Alt+Space', sounds: false };
  const info = { cloudEnabled: false, meetingsEnabled: true };
  /** @type {Record<string, unknown>} */
  const replies = { get_settings: settings, get_app_info: info, get_phase: 'idle' };
  page.__VOCIRA__ = {
    label,
    invoke: (/** @type {string} */ command) => (command in replies ? Promise.resolve(replies[command]) : Promise.reject('unknown')),
    listen: (/** @type {string} */ event, /** @type {(p: unknown) => void} */ handler) => {
      if (event === 'vocira://state') {
        queueMicrotask(() => handler({ phase: 'listening', message: null, text: null, stats: null }));
      }
      return Promise.resolve(() => {});
    },
    openUrl: () => Promise.resolve(),
    startDragging: () => {},
  };
  new MutationObserver((_, observer) => {
    if (document.querySelector(selector)) {
      page.__renderedAt = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

/** @param {string} label @param {string} selector @param {{ width: number, height: number }} viewport */
async function measure(label, selector, viewport) {
  /** @type {number[]} */
  const times = [];
  /** @type {number[]} */
  const afterDocument = [];
  for (let i = 0; i < runs + 1; i++) {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    await page.addInitScript(instrument, { label, selector });
    await page.goto(`${url}/app/`);
    await page.waitForFunction(() => /** @type {any} */ (window).__renderedAt !== undefined, null, { polling: 10 });
    const [at, responseEnd] = await page.evaluate(() => [
      /** @type {any} */ (window).__renderedAt,
      /** @type {PerformanceNavigationTiming} */ (performance.getEntriesByType('navigation')[0]).responseEnd,
    ]);
    if (i > 0) {
      // The first run warms the browser up.
      times.push(at);
      afterDocument.push(at - responseEnd);
    }
    await context.close();
  }
  /** @param {number[]} list @param {number} q */
  const pick = (list, q) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(q * list.length))];
  console.log(
    `first render: ${label.padEnd(8)} median ${pick(times, 0.5).toFixed(1)} ms, p90 ${pick(times, 0.9).toFixed(1)} ms, ` +
      `min ${pick(times, 0).toFixed(1)} ms from navigation; median ${pick(afterDocument, 0.5).toFixed(1)} ms after the ` +
      `document arrived (${runs} runs)`,
  );
}

try {
  await measure('main', '.sidebar', { width: 960, height: 640 });
  await measure('overlay', '.pill', { width: 440, height: 180 });
} finally {
  await browser.close();
  server.close();
  rmSync(temp, { recursive: true, force: true });
}
