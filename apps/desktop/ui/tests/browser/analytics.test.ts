// Usage analytics against a loopback collector of the test's own: builds of
// the interface with and without the analytics settings, served with the
// page policy the desktop program sends for each.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { HistoryItem, MeetingListItem } from '../../src/contract/records';
import { serve } from '../../tools/serve.mjs';
import { APP_INFO, SETTINGS, launch, mainReplies } from './fixtures';
import { installMockBridge, type Reply } from './mock-bridge';

const KEY = 'phc_' + 'a1B2c3D4e5'.repeat(4) + 'f6G7';

interface Received {
  method: string;
  path: string;
  body: Record<string, unknown> | null;
}

let browser: Browser;
let temp: string;
let collector: Server;
let collectorOrigin: string;
const received: Received[] = [];
const servers: Server[] = [];
let configuredUrl: string;
let unconfiguredUrl: string;

function startCollector(): Promise<string> {
  collector = createServer((req, res) => {
    let data = '';
    req.on('data', (chunk) => (data += chunk));
    req.on('end', () => {
      let body: Record<string, unknown> | null = null;
      try {
        body = data ? JSON.parse(data) : null;
      } catch {
        body = { unparsed: data };
      }
      received.push({ method: req.method ?? '', path: req.url ?? '', body });
      res.writeHead(req.method === 'OPTIONS' ? 204 : 200, {
        'Access-Control-Allow-Origin': req.headers.origin ?? '*',
        'Access-Control-Allow-Methods': 'POST',
        'Access-Control-Allow-Headers': 'content-type',
      });
      res.end(req.method === 'OPTIONS' ? undefined : '{"status":1}');
    });
  });
  return new Promise((done) =>
    collector.listen(0, '127.0.0.1', () => {
      const address = collector.address();
      done(`http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`);
    }),
  );
}

function build(out: string, env: Record<string, string>): Promise<void> {
  const root = resolve(__dirname, '../..');
  const args = [join(root, 'tools/with-modules.mjs'), 'vite', 'build', '--logLevel', 'warn', '--emptyOutDir', '--outDir', out];
  return new Promise((done, fail) => {
    const child = spawn(process.execPath, args, { cwd: root, stdio: 'inherit', env: { ...process.env, ...env } });
    child.on('exit', (code) => (code === 0 ? done() : fail(new Error(`build for ${out} failed`))));
  });
}

async function serveBuild(dist: string, analyticsOrigin?: string): Promise<string> {
  const { url, server } = await serve({ '/app/': dist }, { analyticsOrigin });
  servers.push(server);
  return `${url}/app/`;
}

beforeAll(async () => {
  temp = mkdtempSync(join(tmpdir(), 'vocira-ui-analytics-'));
  collectorOrigin = await startCollector();
  const configured = join(temp, 'configured');
  const unconfigured = join(temp, 'unconfigured');
  await Promise.all([
    build(configured, { VITE_VOCIRA_ANALYTICS_HOST: collectorOrigin, VITE_VOCIRA_ANALYTICS_KEY: KEY }),
    // A host without a key is not a configuration.
    build(unconfigured, { VITE_VOCIRA_ANALYTICS_HOST: collectorOrigin, VITE_VOCIRA_ANALYTICS_KEY: '' }),
  ]);
  configuredUrl = await serveBuild(configured, collectorOrigin);
  // Served with the origin allowed, so a client that wrongly started would reach the collector.
  unconfiguredUrl = await serveBuild(unconfigured, collectorOrigin);
  browser = await launch();
}, 300_000);

afterAll(async () => {
  await browser?.close();
  for (const server of [...servers, collector]) await new Promise((r) => server?.close(r));
  if (temp) rmSync(temp, { recursive: true, force: true });
});

const NOW = Date.now();
const historyItem = (id: number, extra: Partial<HistoryItem> = {}): HistoryItem => ({
  id,
  timestampMs: NOW - 60_000,
  text: 'secret words here',
  rawText: 'secret words here',
  appName: 'Mail',
  engine: 'local:small',
  audioMs: 4200,
  processingMs: 300,
  ...extra,
});
const meeting = (id: number, extra: Partial<MeetingListItem> = {}): MeetingListItem => ({
  id,
  title: 'Secret board meeting',
  titleSource: 'user',
  startedMs: NOW - 3_600_000,
  durationMs: 1_800_000,
  status: 'done',
  error: null,
  speakers: 3,
  words: 4000,
  hasAudio: false,
  diarization: 'done',
  summary: 'unavailable',
  ...extra,
});

const REPLIES: Record<string, Reply> = {
  get_app_info: { value: { ...APP_INFO, cloudEnabled: true, meetingsEnabled: true } },
  get_history: { value: [historyItem(5)] },
  list_meetings: { value: [meeting(1)] },
  get_activity: { value: [{ timestampMs: NOW - 86_400_000, words: 600, audioMs: 240_000 }] },
  list_input_devices: { value: ['Built-in Microphone'] },
  list_languages: {
    value: [
      { code: 'auto', label: 'Auto-detect' },
      { code: 'de', label: 'German' },
      { code: 'es', label: 'Spanish' },
      { code: 'fr', label: 'French' },
      { code: 'it', label: 'Italian' },
    ],
  },
  list_models: {
    value: [
      { id: 'small', label: 'Small', description: 'Fast.', sizeBytes: 487_000_000, recommended: true, downloaded: true, downloading: false },
      { id: 'base', label: 'Base', description: 'Faster.', sizeBytes: 148_000_000, recommended: false, downloaded: true, downloading: false },
    ],
  },
  get_permissions: { value: { microphone: 'granted', accessibility: true, accessibilityRequired: false } },
  get_update_status: { value: { supported: false, automatic: false, lastCheckedAt: null } },
  storage_report: { value: { rows: [], totalBytes: 0 } },
  get_account: { value: null },
  refresh_account: { value: null },
  copy_image: { value: null },
};

interface Opened {
  page: Page;
  /** Every address the page asked for outside its own server. */
  outside: string[];
  violations: () => Promise<string[]>;
  emit: (event: string, payload: unknown) => Promise<void>;
  setReply: (command: string, reply: Reply) => Promise<void>;
}

async function openMain(url: string, analyticsEnabled: boolean): Promise<Opened> {
  const context = await browser.newContext({ viewport: { width: 960, height: 900 } });
  const page = await context.newPage();
  const outside: string[] = [];
  const own = new URL(url).origin;
  page.on('request', (request) => {
    if (!request.url().startsWith(own) && !request.url().startsWith('data:')) outside.push(request.url());
  });
  const settings = { ...SETTINGS, analyticsEnabled, meetingSummaries: false };
  // The core answers a settings change with the stored settings.
  const replies = mainReplies({ ...REPLIES, get_settings: { value: settings }, set_settings: { value: settings } });
  await page.addInitScript(installMockBridge, { label: 'main', replies });
  await page.goto(url);
  await page.locator('.sidebar').waitFor();
  return {
    page,
    outside,
    violations: () => page.evaluate(() => (window as any).__mock.state.violations as string[]),
    emit: (event, payload) => page.evaluate(([e, p]) => (window as any).__mock.emit(e, p), [event, payload] as const),
    setReply: (command, reply) => page.evaluate(([c, r]) => (window as any).__mock.setReply(c, r), [command, reply] as const),
  };
}

async function openSection(page: Page, section: string) {
  await page.locator(`[data-section="${section}"]`).click();
  await page.locator(`main [data-screen="${section}"]`).waitFor();
}

/** Every user choice and watcher trigger that can send an event, in the catalogue's order. */
async function useEverything({ page, emit, setReply }: Opened) {
  await openSection(page, 'settings');
  await page.getByRole('radio', { name: /Base/ }).click();
  await page.getByRole('combobox', { name: 'Microphone' }).selectOption('Built-in Microphone');
  await page.getByRole('combobox', { name: 'Language' }).selectOption('de');
  await page.getByRole('switch', { name: 'Meeting summaries' }).click();
  await page.getByRole('radio', { name: /Vocira Cloud/ }).click();

  await setReply('get_history', { value: [historyItem(7, { appName: null, text: 'one two three four' }), historyItem(6), historyItem(5)] });
  await emit('vocira://history', null);
  await setReply('list_meetings', {
    value: [
      meeting(1),
      meeting(2, {
        summary: { done: { markdown: '# Notes', model: 'gemma-3-4b', generatedMs: NOW, durationMs: 42_000, chunks: 3, transcriptFingerprint: 9 } },
      }),
      meeting(3, { status: 'failed', error: 'x' }),
      meeting(4, { summary: { failed: 'no model' }, diarization: { failed: 'helper crashed' } }),
    ],
  });
  await emit('vocira://meetings', null);

  await openSection(page, 'insights');
  await page.getByRole('button', { name: 'Share' }).click();
  await page.getByRole('img', { name: 'Your Vocira highlights' }).waitFor();
  await page.getByRole('button', { name: 'Copy image' }).click();
  await expect.poll(() => page.locator('.share-status').textContent()).toBe('Copied. Paste it anywhere.');
}

const captures = () => received.filter((r) => r.method === 'POST');
const sentEvents = () => captures().map((r) => [r.body?.event, r.body?.properties]);

describe('usage analytics', () => {
  it('sends nothing from a build without the analytics settings, whatever the switch says', async () => {
    received.length = 0;
    const opened = await openMain(unconfiguredUrl, true);
    await useEverything(opened);
    await opened.page.waitForTimeout(500);
    expect(received).toEqual([]);
    expect(opened.outside).toEqual([]);
    expect(await opened.violations()).toEqual([]);
  }, 300_000);

  it('sends exactly the listed events and properties while on, each to the capture endpoint', async () => {
    received.length = 0;
    const opened = await openMain(configuredUrl, true);
    await useEverything(opened);
    await expect.poll(() => captures().length).toBe(10);
    const events = sentEvents();
    const byName = (name: string) => events.filter(([event]) => event === name).map(([, properties]) => properties);
    expect(byName('app_opened')).toEqual([{}]);
    expect(byName('speech_model_selected')).toEqual([{ model: 'base' }]);
    expect(byName('microphone_selected')).toEqual([{ device: 'Built-in Microphone' }]);
    expect(byName('language_selected')).toEqual([{ language: 'de' }]);
    expect(byName('meeting_summaries_toggled')).toEqual([{ enabled: true }]);
    expect(byName('engine_selected')).toEqual([{ engine: 'vocira-cloud' }]);
    expect(byName('dictation_completed')).toEqual([{ app: 'unknown', durationMs: 4200, words: 4 }]);
    expect(byName('meeting_completed')).toEqual([
      { durationMs: 1_800_000, speakers: 3, words: 4000, summarized: true, summaryModel: 'gemma-3-4b', summaryMs: 42_000, summaryChunks: 3, diarization: 'done' },
      { durationMs: 1_800_000, speakers: 3, words: 4000, summarized: false, summaryModel: 'none', summaryMs: 0, summaryChunks: 0, diarization: 'failed' },
    ]);
    expect(byName('insights_shared')).toEqual([{ target: 'copy' }]);
    expect(events[0]![0]).toBe('app_opened');

    // One anonymous id for the device, the project key, and nothing dictated.
    const bodies = captures().map((r) => r.body!);
    expect(new Set(bodies.map((b) => b.distinct_id)).size).toBe(1);
    expect(bodies.every((b) => b.api_key === KEY)).toBe(true);
    expect(captures().every((r) => r.path === '/capture/')).toBe(true);
    const wire = JSON.stringify(bodies);
    for (const secret of ['secret', 'Secret', 'one two', '# Notes', 'helper crashed']) expect(wire).not.toContain(secret);
    expect(opened.outside.every((url) => url.startsWith(collectorOrigin))).toBe(true);
    expect(await opened.violations()).toEqual([]);
  }, 300_000);

  it('with the switch off at start sends nothing, not even the opening; switching on sends only later events', async () => {
    received.length = 0;
    const opened = await openMain(configuredUrl, false);
    await openSection(opened.page, 'settings');
    const language = opened.page.getByRole('combobox', { name: 'Language' });
    await language.selectOption('de');

    // Each event sent while on comes after any the page would have sent
    // while off: once it has arrived, what came before it is final.
    await opened.emit('vocira://settings', { ...SETTINGS, analyticsEnabled: true });
    await language.selectOption('fr');
    await expect.poll(() => captures().length).toBe(1);
    expect(sentEvents()).toEqual([['language_selected', { language: 'fr' }]]);
    await opened.emit('vocira://settings', { ...SETTINGS, analyticsEnabled: false });
    await language.selectOption('it');
    await opened.emit('vocira://settings', { ...SETTINGS, analyticsEnabled: true });
    await language.selectOption('es');
    await expect.poll(() => captures().length).toBe(2);
    expect(sentEvents()).toEqual([
      ['language_selected', { language: 'fr' }],
      ['language_selected', { language: 'es' }],
    ]);
  }, 300_000);
});
