// Prints the meetings screens' performance figures in headless Chromium: the
// detail view of a two-hour meeting (1,440 paragraphs, about 18,000 words,
// four speakers, notes), from the click on its row to
//  - the first frame that shows the view with its first paragraphs (goal:
//    under 200 ms);
//  - the frame that shows the whole transcript (drawn in slices after that).
// The reply is parsed from JSON text in the page, as the desktop bridge hands
// it over.
// Usage: node tools/perf-meetings.mjs [--dist DIR] [--runs N]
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
const GOAL_MS = 200;

let dist = option('--dist', process.env.VOCIRA_UI_DIST);
const temp = mkdtempSync(join(tmpdir(), 'vocira-ui-perf-'));
if (!dist) {
  dist = join(temp, 'dist');
  const build = spawnSync(process.execPath, [join(here, 'build-dist.mjs'), dist], { stdio: 'inherit' });
  if (build.status !== 0) process.exit(build.status ?? 1);
}

/** The view of a two-hour meeting, as JSON text. */
function twoHourMeeting() {
  const words = 'so the next thing we need to look at is the release plan for the beta and who owns it'.split(' ');
  const paragraphs = Array.from({ length: 1440 }, (_, i) => ({
    startMs: i * 5000,
    endMs: i * 5000 + 4800,
    speaker: `S${(i % 4) + 1}`,
    text: Array.from({ length: 12 + (i % 5) }, (_, w) => words[(i + w) % words.length]).join(' ') + '.',
  }));
  const item = {
    id: 1, title: 'Quarterly planning', titleSource: 'user', startedMs: Date.now() - 3 * 3_600_000,
    durationMs: 7_200_000, status: 'done', error: null, speakers: 4,
    words: paragraphs.reduce((n, p) => n + p.text.split(' ').length, 0), hasAudio: false,
    diarization: 'done', summary: 'unavailable',
  };
  const notes = ['## Decisions', '- Ship the beta on **Friday**', '- Keep pricing as is', '', '## Action items',
    ...Array.from({ length: 12 }, (_, i) => `${i + 1}. Owner ${i % 4} follows up on **item ${i}**`)].join('\n');
  return JSON.stringify({
    meeting: { ...item, transcriber: 'local:small', diarizer: 'pyannote', segments: [], turns: [],
      speakers: ['S1', 'S2', 'S3', 'S4'], speakerNames: {}, audioPath: null },
    summary: item,
    paragraphs,
    speakers: ['S1', 'S2', 'S3', 'S4'].map((speaker, i) => ({ speaker, name: `Speaker ${i + 1}`, named: false })),
    notes,
    notesStale: false,
  });
}

/** A bridge that answers at once; `get_meeting` parses the prepared JSON text. @param {string} view */
function bridge(view) {
  const page = /** @type {any} */ (window);
  const item = JSON.parse(view).summary;
  /** @type {Record<string, unknown>} */
  const replies = {
    get_settings: { onboarded: true, shortcut: 'Ctrl+Alt+Space', activation: 'push-to-talk', engine: 'local', localModel: 'small',
      vocabulary: [], language: 'auto', inputDevice: null, analyticsEnabled: false, meetingSummaries: true },
    get_app_info: { version: '0.1.0', cloudEnabled: false, meetingsEnabled: true, summariesSupported: true },
    get_phase: 'idle',
    get_meeting_state: { id: null, stage: null, elapsedMs: 0, level: 0, percent: 0, diarizerAvailable: true, summarizerAvailable: true },
    list_meetings: [item],
    get_speaker_model: { helperInstalled: true, installed: true, downloading: false, sizeBytes: 11242906 },
    get_summary_model: { supported: true, unsupportedMessage: '', installed: true, downloading: false, sizeBytes: 1, label: 'Gemma 4 E2B' },
  };
  page.__VOCIRA__ = {
    label: 'main',
    invoke: (/** @type {string} */ c) => {
      if (c === 'get_meeting') return Promise.resolve(JSON.parse(view));
      return c in replies ? Promise.resolve(replies[c]) : Promise.reject('unknown');
    },
    listen: () => Promise.resolve(() => {}),
    openUrl: () => Promise.resolve(),
    startDragging: () => {},
  };
}

/** In the page: click the row; resolve with the times until the view and until the whole transcript are drawn. */
function timeOpen() {
  return new Promise((resolve) => {
    const start = performance.now();
    let first = NaN;
    const observer = new MutationObserver(() => {
      const count = document.querySelectorAll('.paragraph').length;
      if (Number.isNaN(first) && count > 0) {
        first = 0;
        requestAnimationFrame(() => setTimeout(() => (first = performance.now() - start)));
      }
      if (count === 1440) {
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => resolve([first, performance.now() - start])));
      }
    });
    observer.observe(document, { childList: true, subtree: true });
    /** @type {HTMLElement} */ (document.querySelector('.meeting-open')).click();
  });
}

/** @param {string} name @param {number[]} times @param {number | null} goal */
function report(name, times, goal) {
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)] ?? NaN;
  const [min = NaN] = times;
  const max = times[times.length - 1] ?? NaN;
  const verdict = goal === null ? '' : `; goal < ${goal} ms: ${median < goal ? 'met' : 'MISSED'}`;
  console.log(`${name.padEnd(36)} median ${median.toFixed(1)} ms, min ${min.toFixed(1)} ms, max ${max.toFixed(1)} ms (${runs} runs${verdict})`);
}

const { chromium } = await import('playwright-core');
const { url, server } = await serve({ '/app/': dist });
const browser = await chromium.launch({
  executablePath: process.env.VOCIRA_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});

try {
  const view = twoHourMeeting();
  console.log(`two-hour meeting: ${(view.length / 1024).toFixed(0)} KB of JSON`);
  /** @type {number[]} */
  const firstFrames = [];
  /** @type {number[]} */
  const wholeTranscripts = [];
  for (let i = 0; i < runs + 1; i++) {
    const context = await browser.newContext({ viewport: { width: 960, height: 640 } });
    const page = await context.newPage();
    await page.addInitScript(bridge, view);
    await page.goto(`${url}/app/`);
    await page.locator('[data-section="meetings"]').click();
    await page.locator('.meeting-open').waitFor();
    await page.waitForTimeout(100);
    const [first, whole] = /** @type {number[]} */ (await page.evaluate(timeOpen));
    if (i > 0) {
      // the first run warms the browser up
      firstFrames.push(first ?? NaN);
      wholeTranscripts.push(whole ?? NaN);
    }
    await context.close();
  }
  report('meeting detail, first frame', firstFrames, GOAL_MS);
  report('meeting detail, whole transcript', wholeTranscripts, null);
} finally {
  await browser.close();
  server.close();
  rmSync(temp, { recursive: true, force: true });
}
