// The scripted stand-in for the desktop shell's bridge, installed into the
// page before any page script runs. It answers commands from a reply table
// (or holds them until the test answers), delivers events the test emits,
// and records calls, opened links, drags, sound cues and policy violations.

export type Reply = { value: unknown } | { error: string } | { pending: true };

export interface MockOptions {
  label: string;
  replies: Record<string, Reply>;
}

export interface MockState {
  calls: { command: string; args: Record<string, unknown> }[];
  opened: string[];
  drags: number;
  tones: { frequency: number; at: number }[];
  violations: string[];
}

/** Runs inside the page (serialised by Playwright): no outside references. */
export function installMockBridge(options: MockOptions): void {
  type Handler = (payload: unknown) => void;
  const listeners = new Map<string, Set<Handler>>();
  const held = new Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }[]>();
  const state = { calls: [] as unknown[], opened: [] as string[], drags: 0, tones: [] as unknown[], violations: [] as string[] };
  const replies = { ...options.replies };

  const control = {
    state,
    setReply(command: string, reply: Reply) {
      replies[command] = reply;
    },
    emit(event: string, payload: unknown) {
      listeners.get(event)?.forEach((handler) => handler(JSON.parse(JSON.stringify(payload ?? null))));
    },
    listening(event: string) {
      return listeners.get(event)?.size ?? 0;
    },
    answer(command: string, reply: { value: unknown } | { error: string }) {
      const waiting = held.get(command)?.shift();
      if (!waiting) throw new Error(`no pending ${command}`);
      if ('error' in reply) waiting.reject(reply.error);
      else waiting.resolve(reply.value);
    },
  };
  (window as unknown as { __mock: typeof control }).__mock = control;

  (window as unknown as { __VOCIRA__: unknown }).__VOCIRA__ = {
    label: options.label,
    invoke(command: string, args: Record<string, unknown>) {
      state.calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
      const reply = replies[command];
      if (!reply) return Promise.reject(`Command ${command} not found`);
      if ('pending' in reply) {
        return new Promise((resolve, reject) => {
          const list = held.get(command) ?? [];
          list.push({ resolve, reject });
          held.set(command, list);
        });
      }
      if ('error' in reply) return Promise.reject(reply.error);
      return Promise.resolve(JSON.parse(JSON.stringify(reply.value)));
    },
    listen(event: string, handler: Handler) {
      const set = listeners.get(event) ?? new Set<Handler>();
      set.add(handler);
      listeners.set(event, set);
      return Promise.resolve(() => set.delete(handler));
    },
    openUrl(url: string) {
      state.opened.push(url);
      return Promise.resolve();
    },
    startDragging() {
      state.drags++;
    },
  };

  document.addEventListener('securitypolicyviolation', (event) => {
    state.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });

  // Sound output: records each tone's frequency and start time.
  class FakeParam {
    setValueAtTime() {}
    linearRampToValueAtTime() {}
    exponentialRampToValueAtTime() {}
  }
  class FakeAudioContext {
    state = 'running';
    destination = {};
    get currentTime() {
      return 0;
    }
    resume() {
      return Promise.resolve();
    }
    createGain() {
      return { gain: new FakeParam(), connect() {} };
    }
    createOscillator() {
      let frequency = 0;
      return {
        type: 'sine',
        frequency: {
          ...new FakeParam(),
          setValueAtTime(value: number) {
            frequency = value;
          },
        },
        connect() {},
        start(at: number) {
          state.tones.push({ frequency, at: Math.round(at * 1000) / 1000 });
        },
        stop() {},
      };
    }
  }
  (window as unknown as { AudioContext: unknown }).AudioContext = FakeAudioContext;
}
