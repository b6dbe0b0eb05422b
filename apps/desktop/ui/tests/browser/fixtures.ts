// Shared pieces of the browser tests: the browser, records the core would
// send, and a page opened with the scripted bridge.
import { chromium, type Browser, type Page } from 'playwright-core';
import { expect, inject } from 'vitest';
import type { AppInfo, StateEvent } from '../../src/contract/records';
import { installMockBridge, type MockState, type Reply } from './mock-bridge';
import { SETTINGS } from '../records';

export const CHROMIUM = process.env.VOCIRA_CHROMIUM ?? '/usr/bin/chromium';

export function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export { SETTINGS };

export const APP_INFO: AppInfo = {
  version: '0.1.0',
  platform: 'linux',
  dataDir: '/home/user/.local/share/app.vocira.Vocira',
  modelsDir: '/home/user/.local/share/app.vocira.Vocira/models',
  portalUrl: 'https://vocira.invalid/account',
  apiBase: 'https://api.vocira.invalid',
  defaultApiBase: 'https://api.vocira.invalid',
  apiBaseFromEnv: false,
  devBuild: false,
  cloudEnabled: false,
  meetingsEnabled: false,
  summariesSupported: true,
};

export const state = (phase: StateEvent['phase'], extra: Partial<StateEvent> = {}): StateEvent => ({
  phase,
  message: null,
  text: null,
  stats: null,
  ...extra,
});

export function mainReplies(extra: Record<string, Reply> = {}): Record<string, Reply> {
  return {
    get_settings: { value: SETTINGS },
    get_app_info: { value: APP_INFO },
    get_phase: { value: 'idle' },
    ...extra,
  };
}

/**
 * Waits until every animation and transition that has an end has ended (the
 * entry animations), so that a screenshot or a measurement shows the screen
 * at rest. Endless ones (a pulsing dot) do not count.
 */
export async function animationsDone(page: Page): Promise<void> {
  const settled = () =>
    page.evaluate(() =>
      document
        .getAnimations()
        .every((a) => a.playState !== 'running' || Number(a.effect?.getComputedTiming().endTime) === Infinity),
    );
  await expect.poll(settled).toBe(true);
}

/**
 * Resolves once the page has drawn two more frames. Answers and events
 * settle in promise jobs, which all run before a frame: whatever arrived
 * before this call is on screen after it, so a missing element is missing
 * for good.
 */
export async function framesDrawn(page: Page): Promise<void> {
  await page.evaluate(
    () => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))),
  );
}

export interface Opened {
  page: Page;
  errors: string[];
  emit: (event: string, payload: unknown) => Promise<void>;
  mock: () => Promise<MockState>;
}

/** Opens the interface in a fresh context with the scripted bridge. */
export async function open(
  browser: Browser,
  options: {
    label: string;
    replies: Record<string, Reply>;
    app?: 'app' | 'harness';
    viewport?: { width: number; height: number };
    clock?: boolean;
    colorScheme?: 'light' | 'dark';
  },
): Promise<Opened> {
  const context = await browser.newContext({
    viewport:
      options.viewport ?? (options.label === 'overlay' ? { width: 440, height: 180 } : { width: 960, height: 640 }),
    colorScheme: options.colorScheme ?? 'light',
  });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  if (options.clock) await page.clock.install({ time: new Date('2026-03-10T10:00:00Z') });
  await page.addInitScript(installMockBridge, { label: options.label, replies: options.replies });
  await page.goto(`${inject('baseUrl')}/${options.app ?? 'app'}/`);
  return {
    page,
    errors,
    emit: async (event, payload) => {
      await page.evaluate(([e, p]) => (window as any).__mock.emit(e, p), [event, payload] as const);
    },
    mock: () => page.evaluate(() => (window as any).__mock.state as MockState),
  };
}
