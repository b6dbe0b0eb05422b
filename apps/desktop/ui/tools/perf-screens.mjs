// Prints the screens' performance figures in headless Chromium, each from the
// click on its section (or button) to the first frame that shows it:
//  - the dictation screen with 500 history items (goal: under 50 ms);
//  - the insights screen from 100,000 activity entries (goal: under 100 ms);
//  - the highlights card drawn and encoded (goal: under 300 ms), from a click
//    on Share right after the screen shows and after it has been open 2 s
//    (the screen draws the card ahead of the dialog);
//  - the settings screen's first paint (goal: under 100 ms).
// Usage: node tools/perf-screens.mjs [--dist DIR] [--runs N]
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve } from './serve.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
/** @param {string} name @param {string | undefined} fallback */
const option = (name, fallback) => {
  const i = argv.indexOf(name);
  return i >= 0 && argv[i + 1] ? argv[i + 1] : fallback;
};
const runs = Number(option('--runs', '10'));

let dist = option('--dist', process.env.VOCIRA_UI_DIST);
const temp = mkdtempSync(join(tmpdir(), 'vocira-ui-perf-'));
if (!dist) {
  dist = join(temp, 'dist');
  const build = spawnSync(process.execPath, [join(here, 'build-dist.mjs'), dist], { stdio: 'inherit' });
  if (build.status !== 0) process.exit(build.status ?? 1);
}

const { chromium } = await import('playwright-core');
const { url, server } = await serve({ '/app/': dist });
const browser = await chromium.launch({
  executablePath: process.env.VOCIRA_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});

/** A bridge that answers at once with generated records. */
function bridge() {
  const page = /** @type {any} */ (window);
  const now = Date.now();
  const history = Array.from({ length: 500 }, (_, i) => ({
    id: 500 - i,
    timestampMs: now - i * 3_600_000,
    text: `Dictation number ${i} with a handful of ordinary words in it, long enough to wrap onto a second line of the list.`,
    rawText: '',
    appName: i % 3 ? 'Mail' : null,
    engine: i % 2 ? 'local:small' : 'vocira-cloud',
    audioMs: 8000 + i,
    processingMs: 300,
  }));
  const activity = Array.from({ length: 100_000 }, (_, i) => ({
    timestampMs: now - Math.floor(i * 400 * 86_400_000 / 100_000),
    words: 5 + (i % 40),
    audioMs: 3000 + (i % 5000),
  }));
  /** @type {Record<string, unknown>} */
  const replies = {
    get_settings: { onboarded: true, shortcut: 'Ctrl+Alt+Space', activation: 'push-to-talk', engine: 'local', localModel: 'small', vocabulary: [], language: 'auto', inputDevice: null, analyticsEnabled: false },
    get_app_info: { version: '0.1.0', cloudEnabled: false, meetingsEnabled: false, dataDir: '/data', portalUrl: '', summariesSupported: true },
    get_phase: 'idle',
    get_history: history,
    get_activity: activity,
    list_models: [],
    list_input_devices: ['Built-in Microphone'],
    list_languages: [{ code: 'auto', label: 'Auto-detect' }],
    get_permissions: { microphone: 'granted', accessibility: true, accessibilityRequired: false },
    get_update_status: { supported: true, automatic: true, lastCheckedAt: null },
    storage_report: { rows: [], totalBytes: 0 },
    wispr_import_status: { available: false, dismissed: false, count: 0 },
  };
  page.__VOCIRA__ = {
    label: 'main',
    invoke: (/** @type {string} */ c) => (c in replies ? Promise.resolve(replies[c]) : Promise.reject('unknown')),
    listen: () => Promise.resolve(() => {}),
    openUrl: () => Promise.resolve(),
    startDragging: () => {},
  };
}

/** In the page: click `trigger`, resolve with the time until `selector` is shown and a frame has been drawn. */
/** @param {string[]} args */
function timeClick(args) {
  const [trigger = '', selector = ''] = args;
  return new Promise((resolve) => {
    const start = performance.now();
    const done = () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
    const observer = new MutationObserver(() => {
      if (document.querySelector(selector)) {
        observer.disconnect();
        done();
      }
    });
    observer.observe(document, { childList: true, subtree: true, attributes: true });
    /** @type {HTMLElement} */ (document.querySelector(trigger)).click();
  });
}

/**
 * @param {string} name @param {number} goal @param {string} before @param {string} trigger @param {string} selector
 * @param {number} [openMs] how long the screen before has been open when the trigger is clicked
 */
async function measure(name, goal, before, trigger, selector, openMs = 100) {
  /** @type {number[]} */
  const times = [];
  for (let i = 0; i < runs + 1; i++) {
    const context = await browser.newContext({ viewport: { width: 960, height: 640 } });
    const page = await context.newPage();
    await page.addInitScript(bridge);
    await page.goto(`${url}/app/`);
    await page.locator('.sidebar').waitFor();
    await page.locator(`[data-section="${before}"]`).click();
    await page.locator(`main [data-screen="${before}"]`).waitFor();
    if (trigger.startsWith('.share')) await page.locator('.streak-number').waitFor();
    await page.waitForTimeout(openMs);
    const ms = await page.evaluate(timeClick, [trigger, selector]);
    if (i > 0) times.push(ms); // the first run warms the browser up
    await context.close();
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)] ?? NaN;
  const [min = NaN] = times;
  const max = times[times.length - 1] ?? NaN;
  console.log(
    `${name.padEnd(34)} median ${median.toFixed(1)} ms, min ${min.toFixed(1)} ms, max ${max.toFixed(1)} ms ` +
      `(${runs} runs; goal < ${goal} ms: ${median < goal ? 'met' : 'MISSED'})`,
  );
}

try {
  await measure('history, 500 items', 50, 'dictionary', '[data-section="dictation"]', '.history-row:nth-of-type(1)');
  await measure('insights, 100,000 activity entries', 100, 'dictation', '[data-section="insights"]', '.grid-cell.level-4');
  await measure('highlights card drawn and encoded', 300, 'insights', '.screen-header .btn', '.card-image');
  await measure('highlights card, screen open 2 s', 300, 'insights', '.screen-header .btn', '.card-image', 2000);
  await measure('settings first paint', 100, 'dictation', '[data-section="settings"]', '.settings-section');
} finally {
  await browser.close();
  server.close();
  rmSync(temp, { recursive: true, force: true });
}
