// Opening the overlay window with the scripted bridge, and its pill's parts.
import type { Browser, Page } from 'playwright-core';
import { SETTINGS, open, type Opened } from './fixtures';

export async function openOverlay(browser: Browser, options: { clock?: boolean; sounds?: boolean } = {}): Promise<Opened> {
  const opened = await open(browser, {
    label: 'overlay',
    replies: { get_settings: { value: { ...SETTINGS, sounds: options.sounds ?? true } } },
    clock: options.clock,
  });
  await opened.page.waitForFunction(() => (window as any).__mock.listening('vocira://state') > 0);
  // From here on page time moves only when the test runs the clock.
  if (options.clock) await opened.page.clock.pauseAt(new Date('2026-03-10T10:01:00Z'));
  return opened;
}

export const pill = (page: Page) => page.locator('.pill');
export const mainLine = (page: Page) => page.locator('.pill-main').textContent();
export const detail = (page: Page) => page.locator('.pill-detail').textContent();
export const isOpen = (page: Page) => page.locator('.pill').evaluate((el) => el.classList.contains('pill-open'));
