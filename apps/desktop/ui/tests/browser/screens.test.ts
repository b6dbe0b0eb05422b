import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { ActivityEntry, HistoryItem } from '../../src/contract/records';
import { SETTINGS, animationsDone, launch, mainReplies, open, state } from './fixtures';
import type { Reply } from './mock-bridge';

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const DAY = 86_400_000;

async function openSection(section: string, replies: Record<string, Reply>, clock = true) {
  const opened = await open(browser, { label: 'main', replies: mainReplies(replies), clock });
  await opened.page.locator('.sidebar').waitFor();
  await opened.page.locator(`[data-section="${section}"]`).click();
  await opened.page.locator(`main [data-screen="${section}"]`).waitFor();
  return opened;
}

async function screenshot(page: Page, name: string) {
  await animationsDone(page);
  await page.screenshot({ path: join(inject('artifacts'), name), fullPage: true });
}

const calls = async (mock: () => Promise<{ calls: { command: string; args: Record<string, unknown> }[] }>, command: string) =>
  (await mock()).calls.filter((c) => c.command === command);

// The page clock starts at 2026-03-10T10:00:00Z.
const NOW = Date.parse('2026-03-10T10:00:00Z');
const item = (id: number, extra: Partial<HistoryItem>): HistoryItem => ({
  id,
  timestampMs: NOW - 60_000,
  text: 'one two',
  rawText: 'one two',
  appName: null,
  engine: 'local:small',
  audioMs: 12_000,
  processingMs: 300,
  ...extra,
});

describe('dictation screen', () => {
  const history = [
    item(4, { text: Array(30).fill('word').join(' '), appName: 'Mail' }),
    item(3, { text: 'two words', engine: 'vocira-cloud' }),
    item(2, { timestampMs: NOW - DAY, text: 'yesterday <b>bold</b>' }),
  ];

  it('groups the history by day with meta lines and badges (screenshot)', async () => {
    const { page, errors } = await openSection('dictation', { get_history: { value: history } });
    await expect.poll(() => page.locator('.history-day-label').allTextContents()).toEqual(['Today', 'Yesterday']);
    const metas = await page.locator('.history-meta').allTextContents();
    expect(metas[0]).toMatch(/^\d{1,2}:\d\d( [AP]M)? · Mail · 12 s · 150 wpm · On this computer$/);
    expect(metas[1]).toMatch(/^\d{1,2}:\d\d( [AP]M)? · 12 s · EU cloud$/);
    // Text from the core is shown as text.
    expect(await page.locator('.history-text').nth(2).textContent()).toBe('yesterday <b>bold</b>');
    expect(await page.locator('.screen-title').textContent()).toBe('Hold CtrlAltSpace and speak.');
    await screenshot(page, 'screen-dictation.png');
    expect(errors).toEqual([]);
  });

  it('copies with a passing mark, deletes at once and asks before clearing', async () => {
    const { page, mock } = await openSection('dictation', {
      get_history: { value: history },
      copy_text: { value: null },
      delete_history_item: { value: null },
      clear_history: { value: null },
    });
    const first = page.locator('.history-row').first();
    await first.hover();
    await first.getByRole('button', { name: 'Copy' }).click();
    await expect.poll(() => first.getByRole('button', { name: 'Copied' }).count()).toBe(1);
    expect((await calls(mock, 'copy_text'))[0]!.args).toEqual({ text: history[0]!.text });
    await page.clock.runFor(1500);
    await expect.poll(() => first.getByRole('button', { name: 'Copy' }).count()).toBe(1);

    await first.getByRole('button', { name: 'Delete' }).click();
    expect((await calls(mock, 'delete_history_item'))[0]!.args).toEqual({ id: 4 });

    let answer = false;
    page.on('dialog', (dialog) => void (answer ? dialog.accept() : dialog.dismiss()));
    await page.getByRole('button', { name: 'Clear', exact: true }).click();
    expect(await calls(mock, 'clear_history')).toHaveLength(0);
    answer = true;
    await page.getByRole('button', { name: 'Clear', exact: true }).click();
    await expect.poll(async () => (await calls(mock, 'clear_history')).length).toBe(1);
  });

  it('marks a dictation that was not pasted and offers to copy it without a hover', async () => {
    const kept = item(9, { text: 'the words that did not land', pasted: false });
    const { page, mock } = await openSection('dictation', {
      get_history: { value: [kept, ...history] },
      copy_text: { value: null },
    });
    const first = page.locator('.history-row').first();
    await first.waitFor();
    expect(await first.locator('.history-meta').textContent()).toMatch(/ · Not pasted$/);
    // Rows that were pasted carry no mark.
    expect(await page.getByText('Not pasted').count()).toBe(1);
    const copy = first.getByRole('button', { name: 'Copy' });
    expect(await copy.evaluate((button) => getComputedStyle(button.parentElement!).opacity)).toBe('1');
    await copy.click();
    await expect.poll(async () => (await calls(mock, 'copy_text')).map((c) => c.args.text)).toEqual([kept.text]);
  });

  it('says press where the desktop runs a bound command', async () => {
    const { page } = await openSection('dictation', {
      get_history: { value: [] },
      get_permissions: {
        value: {
          microphone: 'granted',
          accessibility: true,
          accessibilityRequired: true,
          session: 'wayland',
          desktop: 'sway',
          shortcutPath: 'command',
          pastePath: 'virtual-keyboard',
        },
      },
    });
    await expect.poll(() => page.locator('.screen-title').textContent()).toBe('Press CtrlAltSpace and speak.');
  });

  it('draws a long history in pieces as it is scrolled, newest first', async () => {
    const long = Array.from({ length: 500 }, (_, i) => item(500 - i, { timestampMs: NOW - i * 3_600_000, text: `entry ${500 - i}` }));
    const { page } = await openSection('dictation', { get_history: { value: long } });
    await page.locator('.history-row').first().waitFor();
    const drawn = await page.locator('.history-row').count();
    expect(drawn).toBeGreaterThan(10);
    expect(drawn).toBeLessThan(500);
    // Each scroll to the end draws more rows, until all of them are there.
    await expect
      .poll(async () => {
        await page.locator('.content-scroll').evaluate((main) => main.scrollTo(0, main.scrollHeight));
        return page.locator('.history-row').count();
      })
      .toBe(500);
    const ids = await page.locator('.history-row').evaluateAll((rows) => rows.map((row) => Number(row.getAttribute('data-id'))));
    expect(ids).toEqual(long.map((entry) => entry.id));
    expect(await page.locator('.history-more').count()).toBe(0);
    // 500 hours back: 21 days of labels, each once.
    const labels = await page.locator('.history-day-label').allTextContents();
    expect(new Set(labels).size).toBe(labels.length);
  }, 300_000);

  it('practice field: prompt, listening, model loading message and the first completed dictation', async () => {
    const { page, emit } = await openSection('dictation', { get_history: { value: [] } });
    await page.locator('.empty-title').waitFor();
    const prompt = page.locator('.practice-prompt');
    expect(await prompt.textContent()).toBe('Click here, then hold CtrlAltSpace and say something');
    await emit('vocira://state', state('listening'));
    await expect.poll(() => prompt.count()).toBe(0);
    expect(await page.locator('.practice-status').textContent()).toBe('Listening');
    await emit('vocira://state', state('transcribing', { message: 'Loading model…' }));
    await expect.poll(() => page.locator('.practice-status').textContent()).toBe('Loading model…');
    await emit('vocira://state', state('done'));
    await emit('vocira://state', state('idle'));
    await expect.poll(() => page.locator('.practice-status').textContent()).toBe(
      "That's it. It works the same in every app.",
    );
    expect(await prompt.count()).toBe(1);
  });
});

describe('dictionary screen', () => {
  it('adds split entries, removes one of two case variants and searches as typed', async () => {
    const { page, emit, mock } = await openSection('dictionary', {
      get_settings: { value: { ...SETTINGS, vocabulary: ['Vocira', 'vocira'] } },
      set_settings: { pending: true },
      wispr_import_status: { value: { available: false, dismissed: false, count: 0 } },
    });
    const field = page.getByPlaceholder('Add a word or name…');
    // Pasted lines stay separate pieces in the one-line field.
    await field.evaluate((input) => {
      const data = new DataTransfer();
      data.setData('text/plain', 'Kubernetes, Vocira\nKubernetes');
      input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    expect(await field.inputValue()).toBe('Kubernetes, Vocira, Kubernetes');
    await field.press('Enter');
    await expect.poll(async () => (await calls(mock, 'set_settings')).length).toBe(1);
    const sent = (await calls(mock, 'set_settings'))[0]!.args.settings as { vocabulary: string[] };
    expect(sent.vocabulary).toEqual(['Vocira', 'vocira', 'Kubernetes']);
    expect(await field.inputValue()).toBe('');
    await page.evaluate((s) => (window as any).__mock.answer('set_settings', { value: s }), { ...SETTINGS, vocabulary: sent.vocabulary });
    await emit('vocira://settings', { ...SETTINGS, vocabulary: sent.vocabulary });
    await expect.poll(() => page.locator('.word').allTextContents()).toEqual(['Kubernetes', 'Vocira', 'vocira']);
    expect(await page.locator('.section-heading').first().textContent()).toBe('3 words');

    await page.getByRole('button', { name: 'Remove vocira', exact: true }).click({ force: true });
    await expect.poll(async () => (await calls(mock, 'set_settings')).length).toBe(2);
    expect(((await calls(mock, 'set_settings'))[1]!.args.settings as { vocabulary: string[] }).vocabulary).toEqual([
      'Vocira',
      'Kubernetes',
    ]);

    await page.getByRole('button', { name: 'Search dictionary' }).click();
    const search = page.getByPlaceholder('Search');
    await search.fill('  KUBE ');
    await expect.poll(() => page.locator('.word').allTextContents()).toEqual(['Kubernetes']);
    await search.fill(' nope ');
    expect(await page.locator('.no-match').textContent()).toBe('No words match “ nope ”.');
    await search.press('Escape');
    expect(await search.count()).toBe(0);
    // The removal is shown while the core has not answered yet.
    expect(await page.locator('.word').allTextContents()).toEqual(['Kubernetes', 'Vocira']);
  });

  it('offers the import until it is done (screenshot)', async () => {
    const { page, emit, mock } = await openSection('dictionary', {
      wispr_import_status: { value: { available: true, dismissed: false, count: 1 } },
      import_wispr_dictionary: { value: SETTINGS },
    });
    await expect.poll(() => page.locator('.import-body').textContent()).toBe("Found 1 word Vocira doesn't have yet.");
    expect(await page.locator('.empty-title').textContent()).toBe('Your dictionary is empty');
    await screenshot(page, 'screen-dictionary.png');
    await page.evaluate(() =>
      (window as any).__mock.setReply('wispr_import_status', { value: { available: true, dismissed: true, count: 0 } }),
    );
    await page.getByRole('button', { name: 'Import' }).click();
    await emit('vocira://settings', { ...SETTINGS, vocabulary: ['Flowword'] });
    await expect.poll(() => page.locator('.import-offer').count()).toBe(0);
    expect(await calls(mock, 'import_wispr_dictionary')).toHaveLength(1);
  });
});

describe('insights screen', () => {
  // 2026-03-10 is a Tuesday.
  const activity: ActivityEntry[] = [
    { timestampMs: NOW - DAY, words: 600, audioMs: 240_000 },
    { timestampMs: NOW - 2 * DAY, words: 400, audioMs: 160_000 },
  ];

  it('shows the at-risk streak, the week strip, the numbers and the year (screenshot)', async () => {
    const { page, errors } = await openSection('insights', { get_activity: { value: activity } });
    await expect.poll(() => page.locator('.streak-number').textContent()).toBe('2');
    expect(await page.locator('.streak-caption').textContent()).toBe('Dictate today to keep it going.');
    expect(await page.locator('.flame').getAttribute('class')).toBe('flame');
    expect(await page.locator('.week-day').evaluateAll((days) => days.map((d) => d.className.replace('week-day ', '')))).toEqual([
      'week-active',
      'week-today',
      'week-future',
      'week-future',
      'week-future',
      'week-future',
      'week-future',
    ]);
    expect(await page.locator('.tile-value').allTextContents()).toEqual(['0', '0 s', '–']);
    await page.getByRole('radio', { name: 'All time' }).click();
    expect(await page.locator('.tile-value').allTextContents()).toEqual(['1,000', '6m 40s', '150']);
    expect(await page.locator('.section-note').textContent()).toBe('2 days active · longest streak 2');
    // The grid's last column is this week: Monday and today drawn, the rest left empty.
    expect(await page.locator('.grid-cell').count()).toBe(51 * 7 + 2);
    expect(await page.locator('.grid-cell.level-4').count()).toBe(1);
    // Tooltips come with the pointer.
    expect(await page.locator('.grid-cell title').count()).toBe(0);
    await page.locator('.activity-grid').hover();
    await expect.poll(() => page.locator('.grid-cell.level-4 title').textContent()).toMatch(/^600 words · Mon, (9 Mar|Mar 9)$/);
    expect(await page.locator('.grid-cell title').first().textContent()).toMatch(/^Nothing · /);
    await screenshot(page, 'screen-insights.png');
    expect(errors).toEqual([]);
  });

  it('draws a 2400 × 1350 highlights card and shares it', async () => {
    const { page, mock } = await openSection('insights', {
      get_activity: { value: activity },
      copy_image: { value: null },
      save_image: { value: '/home/user/Downloads/x.png' },
    });
    await page.getByRole('button', { name: 'Share' }).click();
    const image = page.getByRole('img', { name: 'Your Vocira highlights' });
    await image.waitFor();
    const size = await image.evaluate((img: HTMLImageElement) =>
      img.decode().then(() => [img.naturalWidth, img.naturalHeight, img.src.slice(0, 22)]),
    );
    expect(size).toEqual([2400, 1350, 'data:image/png;base64,']);
    await screenshot(page, 'screen-insights-share.png');

    await page.getByRole('button', { name: 'Save' }).click();
    await expect.poll(() => page.locator('.share-status').textContent()).toBe('Saved to Downloads.');
    const save = (await calls(mock, 'save_image'))[0]!.args;
    expect(save.name).toBe('vocira-highlights-2026-03-10.png');
    expect(String(save.png).startsWith('iVBORw0KGgo')).toBe(true);

    await page.getByRole('button', { name: 'Post on X' }).click();
    await expect.poll(() => page.locator('.share-status').textContent()).toBe('Card copied — paste it into the post.');
    const opened = (await mock()).opened;
    expect(opened).toHaveLength(1);
    expect(opened[0]).toMatch(/^https:\/\/x\.com\/intent\/post\?text=1%2C000%20words%20dictated%20with%20Vocira/);

    await page.evaluate(() => (window as any).__mock.setReply('copy_image', { error: '' }));
    await page.getByRole('button', { name: 'Copy image' }).click();
    await expect.poll(() => page.locator('.share-status').textContent()).toBe("That didn't work.");
    await page.getByRole('button', { name: 'Close' }).click();
    expect(await page.locator('.share-dialog').count()).toBe(0);
  }, 300_000);
});
