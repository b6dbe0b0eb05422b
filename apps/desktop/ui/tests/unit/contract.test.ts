import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, isWebUrl, openUrl, type VociraBridge } from '../../src/bridge';
import { commands } from '../../src/contract/commands';
import { EVENT_NAMES, isDeviceChange, isStateEvent, subscribe } from '../../src/contract/events';

/** A bridge whose listen confirmations are released by hand. */
function installBridge() {
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  const confirmations: (() => void)[] = [];
  const calls: [string, object][] = [];
  const opened: string[] = [];
  const bridge: VociraBridge = {
    label: 'main',
    invoke: vi.fn(async (command: string, args: object) => {
      calls.push([command, args]);
      if (command === 'delete_history_item') throw 'history.json: permission denied';
      if (command === 'get_phase') throw new Error('bridge down');
      return null;
    }),
    listen: (event, handler) =>
      new Promise((resolve) => {
        confirmations.push(() => {
          const set = handlers.get(event) ?? new Set();
          set.add(handler);
          handlers.set(event, set);
          resolve(() => set.delete(handler));
        });
      }),
    openUrl: async (url) => void opened.push(url),
    startDragging: () => {},
  };
  (globalThis as { window?: unknown }).window = { __VOCIRA__: bridge };
  const confirmAll = async () => {
    confirmations.splice(0).forEach((confirm) => confirm());
    await new Promise((r) => setTimeout(r, 0));
  };
  const emit = (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h(payload));
  return { calls, opened, confirmAll, emit, handlers };
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe('command client', () => {
  it('sends arguments under their wire keys', async () => {
    const { calls } = installBridge();
    await commands.renameMeetingSpeaker(7, 'S1', 'Ann');
    await commands.saveImage('iVBOR', 'card.png');
    await commands.openMainWindow();
    await commands.openMainWindow('insights');
    await commands.setSettings({ sounds: false } as never);
    expect(calls).toEqual([
      ['rename_meeting_speaker', { id: 7, speaker: 'S1', name: 'Ann' }],
      ['save_image', { png: 'iVBOR', name: 'card.png' }],
      ['open_main_window', { section: null }],
      ['open_main_window', { section: 'insights' }],
      ['set_settings', { settings: { sounds: false } }],
    ]);
  });

  it('has one operation per command', () => {
    expect(Object.keys(commands)).toHaveLength(65);
  });

  it('rejects with the error text unchanged', async () => {
    installBridge();
    await expect(commands.deleteHistoryItem(1)).rejects.toBe('history.json: permission denied');
    await expect(commands.getPhase()).rejects.toBe('bridge down');
  });

  it('fails clearly without a bridge', async () => {
    await expect(invoke('get_settings')).rejects.toMatch(/not available/);
  });
});

describe('subscribe', () => {
  it('delivers payloads after the shell confirms', async () => {
    const { confirmAll, emit } = installBridge();
    const seen: unknown[] = [];
    subscribe('partial', (text) => seen.push(text));
    await confirmAll();
    emit('vocira://partial', 'hello');
    expect(seen).toEqual(['hello']);
  });

  it('an unsubscribe before the confirmation still removes the listener', async () => {
    const { confirmAll, emit, handlers } = installBridge();
    const seen: unknown[] = [];
    const off = subscribe('navigate', (section) => seen.push(section));
    off();
    await confirmAll();
    emit('vocira://navigate', 'settings');
    expect(seen).toEqual([]);
    expect(handlers.get('vocira://navigate')?.size ?? 0).toBe(0);
  });

  it('an unsubscribe after the confirmation unlistens at once', async () => {
    const { confirmAll, emit, handlers } = installBridge();
    const seen: unknown[] = [];
    const off = subscribe('history', (p) => seen.push(p));
    await confirmAll();
    off();
    off();
    emit('vocira://history', null);
    expect(seen).toEqual([]);
    expect(handlers.get('vocira://history')?.size).toBe(0);
  });

  it('names every core event with the vocira scheme', () => {
    for (const name of Object.values(EVENT_NAMES)) expect(name).toMatch(/^vocira:\/\/[a-z-]+$/);
  });
});

describe('openUrl', () => {
  it.each([
    ['https://vocira.app/account', true],
    ['http://127.0.0.1:8080/verify?code=1', true],
    ['HTTPS://EXAMPLE.COM', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['mailto:a@b.c', false],
    ['//example.com', false],
    ['vocira://settings', false],
    ['', false],
  ])('%j is a web address: %s', (url, ok) => expect(isWebUrl(url)).toBe(ok));

  it('hands only web addresses to the shell', async () => {
    const { opened } = installBridge();
    await openUrl('https://vocira.app');
    await expect(openUrl('file:///etc/passwd')).rejects.toMatch(/Only web addresses/);
    expect(opened).toEqual(['https://vocira.app']);
  });
});

describe('payload checks', () => {
  const ok = { phase: 'done', message: null, text: 'Hi', stats: { words: 1, audioMs: 900 } };
  it.each([
    [ok, true],
    [{ phase: 'listening', message: null, text: null, stats: null }, true],
    [null, false],
    ['idle', false],
    [{ ...ok, phase: 3 }, false],
    [{ ...ok, message: { html: '<b>' } }, false],
    [{ ...ok, stats: { words: '1', audioMs: 900 } }, false],
    [{ ...ok, stats: undefined }, false],
  ])('state %j: %s', (payload, valid) => expect(isStateEvent(payload)).toBe(valid));

  it.each([
    [{ device: 'USB Mic', reason: 'connected' }, true],
    [{ device: 'USB Mic', reason: 'new-kind' }, true],
    [{ device: null, reason: 'connected' }, false],
    [{ device: 'USB Mic' }, false],
    [[], false],
  ])('device change %j: %s', (payload, valid) => expect(isDeviceChange(payload)).toBe(valid));
});
