// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VociraBridge } from '../../src/bridge';
import type { SpeechModelInfo } from '../../src/contract/records';
import { useSpeechModelSource } from '../../src/sources/downloads';
import { useHistorySource } from '../../src/sources/lists';
import { usePermissionSource } from '../../src/sources/permissions';
import { useUserErrors } from '../../src/sources/userErrors';
import { ErrorToast } from '../../src/main/Toast';

/** A bridge answering from `replies` (a function per command) and delivering emitted events. */
function fakeBridge(replies: Record<string, (args: Record<string, unknown>) => unknown>) {
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  const calls: string[] = [];
  const bridge: VociraBridge = {
    label: 'main',
    invoke: async (command, args) => {
      calls.push(command);
      const reply = replies[command];
      if (!reply) throw `Command ${command} not found`;
      return reply(args as Record<string, unknown>);
    },
    listen: async (event, handler) => {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    },
    openUrl: async () => {},
    startDragging: () => {},
  };
  window.__VOCIRA__ = bridge;
  return {
    calls,
    listeners: (event: string) => handlers.get(event)?.size ?? 0,
    emit: (event: string, payload: unknown) => act(() => handlers.get(event)?.forEach((h) => h(payload))),
  };
}

const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  vi.useRealTimers();
  delete window.__VOCIRA__;
});

/** Renders a hook and returns a getter for its latest result. */
function mount<T>(hook: () => T): () => T {
  let latest!: T;
  function Probe() {
    latest = hook();
    return null;
  }
  act(() => render(<Probe />, root));
  return () => latest;
}

describe('a list source', () => {
  it('loads, reloads on its event, keeps its items when a load fails, and unsubscribes when unmounted', async () => {
    let reply: unknown[] | string = [{ id: 1 }];
    const bridge = fakeBridge({
      get_history: () => {
        if (typeof reply === 'string') throw reply;
        return reply;
      },
    });
    const history = mount(useHistorySource);
    await settle();
    expect(history().value).toEqual([{ id: 1 }]);

    reply = [{ id: 2 }, { id: 1 }];
    bridge.emit('vocira://history', null);
    await settle();
    expect(history().value).toEqual([{ id: 2 }, { id: 1 }]);

    reply = 'history.json unreadable';
    bridge.emit('vocira://history', null);
    await settle();
    expect(history().value).toEqual([{ id: 2 }, { id: 1 }]);

    expect(bridge.listeners('vocira://history')).toBe(1);
    act(() => render(null, root));
    expect(bridge.listeners('vocira://history')).toBe(0);
  });
});

describe('the permission source', () => {
  it('asks again on its interval and when the window gains focus', async () => {
    vi.useFakeTimers();
    const bridge = fakeBridge({ get_permissions: () => ({ microphone: 'granted', accessibility: false, accessibilityRequired: true }) });
    mount(() => usePermissionSource(1000));
    await settle();
    expect(bridge.calls).toEqual(['get_permissions']);
    await act(async () => void vi.advanceTimersByTime(3000));
    expect(bridge.calls).toHaveLength(4);
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(bridge.calls).toHaveLength(5);
    act(() => render(null, root));
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(bridge.calls).toHaveLength(5);
  });
});

describe('the speech-model source', () => {
  const model = (id: string, extra: Partial<SpeechModelInfo> = {}): SpeechModelInfo => ({
    id,
    label: id,
    description: '',
    sizeBytes: 1,
    recommended: false,
    downloaded: false,
    downloading: false,
    ...extra,
  });

  it('marks a download at once, keeps its failure text and reloads', async () => {
    let finish!: (error?: string) => void;
    const bridge = fakeBridge({
      list_models: () => [model('fast'), model('small')],
      download_model: () => new Promise((resolve, reject) => (finish = (e) => (e ? reject(e) : resolve(null)))),
    });
    const source = mount(useSpeechModelSource);
    await settle();
    let done!: Promise<void>;
    act(() => void (done = source().download('small')));
    expect(source().models.find((m) => m.id === 'small')?.downloading).toBe(true);
    expect(source().progress.small).toEqual({ downloaded: 0, total: 0, error: null });
    await act(async () => {
      finish('Not enough disk space');
      await done;
    });
    expect(source().progress.small?.error).toBe('Not enough disk space');
    expect(bridge.calls.filter((c) => c === 'list_models')).toHaveLength(2);
  });

  it('follows progress events, drops a finished bar after 600 ms and a cancelled one at once', async () => {
    vi.useFakeTimers();
    const bridge = fakeBridge({ list_models: () => [model('small')], cancel_model_download: () => null });
    const source = mount(useSpeechModelSource);
    await settle();
    const progress = { model: 'small', downloaded: 40, total: 80, done: false, error: null, cancelled: false };
    bridge.emit('vocira://model-progress', progress);
    expect(source().progress.small).toEqual({ downloaded: 40, total: 80, error: null });
    bridge.emit('vocira://model-progress', { ...progress, downloaded: 80, done: true });
    await act(async () => void vi.advanceTimersByTime(599));
    expect(source().progress.small).toBeDefined();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(source().progress.small).toBeUndefined();

    bridge.emit('vocira://model-progress', { ...progress, model: 'summary' });
    await act(() => source().cancel('summary'));
    expect(source().progress.summary).toBeUndefined();
    expect(bridge.calls).toContain('cancel_model_download');
  });
});

describe('the user errors', () => {
  it('shows what waited for the page, then each error event, one at a time and each once', async () => {
    const waiting = ['Vocira could not read settings.json. The file was kept as /c/settings.json.damaged-20261217T182300Z.'];
    const bridge = fakeBridge({ take_user_errors: () => waiting.splice(0) });
    function Shown() {
      const errors = useUserErrors();
      return <ErrorToast error={errors.current} onDismiss={errors.dismiss} />;
    }
    act(() => render(<Shown />, root));
    await settle();
    expect(bridge.calls).toEqual(['take_user_errors']);
    expect(root.querySelector('[role=alert]')?.textContent).toBe(
      'Vocira could not read settings.json. The file was kept as /c/settings.json.damaged-20261217T182300Z.',
    );

    bridge.emit('vocira://error', 'Recording failed: No space left on device (os error 28)');
    bridge.emit('vocira://error', 42);  // not a text: ignored
    act(() => (root.querySelector('.toast-dismiss') as HTMLButtonElement).click());
    expect(root.querySelector('[role=alert]')?.textContent).toBe('Recording failed: No space left on device (os error 28)');
    act(() => (root.querySelector('.toast-dismiss') as HTMLButtonElement).click());
    expect(root.querySelector('[role=alert]')).toBeNull();
    expect(bridge.calls).toEqual(['take_user_errors']);
  });
});
