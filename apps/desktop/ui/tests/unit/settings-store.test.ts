import { describe, expect, it } from 'vitest';
import type { Settings } from '../../src/contract/records';
import { SettingsStore } from '../../src/sources/settingsStore';
import { SETTINGS as DEFAULTS } from '../records';

/** A backend whose setSettings answers are released by the test. */
function backend() {
  const sent: Settings[] = [];
  let answer: { resolve: (s: Settings) => void; reject: (e: unknown) => void } | null = null;
  return {
    sent,
    answer: () => answer!,
    getSettings: async () => DEFAULTS,
    setSettings: (settings: Settings) => {
      sent.push(settings);
      return new Promise<Settings>((resolve, reject) => (answer = { resolve, reject }));
    },
  };
}

describe('SettingsStore.update', () => {
  it('drops a change before the settings have loaded', async () => {
    const b = backend();
    const store = new SettingsStore(b);
    await store.update({ sounds: false });
    expect(b.sent).toEqual([]);
    expect(store.current.settings).toBeNull();
  });

  it('shows the change at once, sends the whole record and takes the reply', async () => {
    const b = backend();
    const store = new SettingsStore(b);
    await store.load();
    const done = store.update({ sounds: false, vocabulary: ['Vocira'] });
    expect(store.current.settings).toMatchObject({ sounds: false, vocabulary: ['Vocira'], shortcut: 'Ctrl+Alt+Space' });
    expect(b.sent).toEqual([{ ...DEFAULTS, sounds: false, vocabulary: ['Vocira'] }]);
    // The core may adjust what it applied.
    b.answer().resolve({ ...DEFAULTS, sounds: false, vocabulary: ['Vocira'], polish: false });
    await done;
    expect(store.current).toEqual({ settings: { ...DEFAULTS, sounds: false, vocabulary: ['Vocira'] }, error: null });
  });

  it('rolls back a refused change, keeps the error and passes it on', async () => {
    const b = backend();
    const store = new SettingsStore(b);
    await store.load();
    const seen: (string | null)[] = [];
    store.watch((s) => seen.push(s.error));
    const done = store.update({ shortcut: 'Shift+A' });
    expect(store.current.settings?.shortcut).toBe('Shift+A');
    b.answer().reject('That shortcut is taken by another application.');
    await expect(done).rejects.toBe('That shortcut is taken by another application.');
    expect(store.current).toEqual({ settings: DEFAULTS, error: 'That shortcut is taken by another application.' });

    // The next change clears the error first, so the toast starts anew.
    const again = store.update({ shortcut: 'Shift+A' });
    b.answer().reject('That shortcut is taken by another application.');
    await expect(again).rejects.toBeDefined();
    expect(seen).toEqual([
      null,
      'That shortcut is taken by another application.',
      null,
      'That shortcut is taken by another application.',
    ]);
    store.clearError();
    expect(store.current.error).toBeNull();
  });

  it('keeps what it shows when a load fails', async () => {
    const store = new SettingsStore({
      getSettings: async () => {
        throw 'settings unreadable';
      },
      setSettings: async (s) => s,
    });
    expect(await store.load()).toBe(false);
    expect(store.current.settings).toBeNull();
    store.replace(DEFAULTS);
    expect(store.current.settings).toBe(DEFAULTS);
  });
});
