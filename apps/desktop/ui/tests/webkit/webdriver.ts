// A small W3C WebDriver client for WebKitGTK's WebKitWebDriver, over its
// HTTP interface: one driver process and one MiniBrowser session.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';

export const WEBDRIVER = process.env.VOCIRA_WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const BROWSERS = [
  process.env.VOCIRA_WEBKIT_BROWSER,
  '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
];
export const BROWSER = BROWSERS.find((path): path is string => !!path && existsSync(path));

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** W3C key codes of the keys the tests press. */
export const KEY = {
  shift: '\uE008',
  control: '\uE009',
  alt: '\uE00A',
  escape: '\uE00C',
  space: '\uE00D',
  enter: '\uE007',
  tab: '\uE004',
  meta: '\uE03D',
} as const;

export type ElementRef = { [ELEMENT]: string };
export type KeyAction = { type: 'keyDown' | 'keyUp'; value: string } | { type: 'pause'; duration: number };
export type PointerAction =
  | { type: 'pointerMove'; x: number; y: number; origin?: 'viewport' | 'pointer' | ElementRef; duration?: number }
  | { type: 'pointerDown' | 'pointerUp'; button: number }
  | { type: 'pause'; duration: number };

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {}

/** One browser session behind its own driver process. */
export class Session {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
  ) {}

  static async start(): Promise<Session> {
    if (!BROWSER) throw new Error('no MiniBrowser found; install libwebkit2gtk-4.1-0 or set VOCIRA_WEBKIT_BROWSER');
    const port = await freePort();
    const driver = spawn(WEBDRIVER, [`--port=${port}`, '--host=127.0.0.1'], { stdio: ['ignore', 'ignore', 'inherit'] });
    const exited = new Promise<never>((_, reject) =>
      driver.once('exit', (code) => reject(new Error(`${WEBDRIVER} exited (${code}) before it answered`))),
    );
    exited.catch(() => {});
    const base = `http://127.0.0.1:${port}`;
    // The driver answers /status once it listens; the loop ends on an answer
    // or when the process has gone.
    for (;;) {
      const ready = fetch(`${base}/status`).then(
        (r) => r.ok,
        () => false,
      );
      if (await Promise.race([ready, exited])) break;
      await Promise.race([new Promise((r) => setTimeout(r, 50)), exited]);
    }
    const session = new Session(driver, base);
    const created = (await session.send('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: BROWSER, args: ['--automation'] } },
      },
    })) as { sessionId: string };
    session.id = created.sessionId;
    return session;
  }

  private id = '';

  private async send(method: string, path: string, body?: unknown): Promise<unknown> {
    const response = await fetch(this.base + path, {
      method,
      headers: { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      // A driver that stopped answering fails the test instead of hanging it.
      signal: AbortSignal.timeout(300_000),
    });
    const reply = (await response.json()) as { value: unknown };
    if (!response.ok) {
      const value = reply.value as { error?: string; message?: string };
      throw new WebDriverError(`${method} ${path}: ${value?.error ?? response.status}: ${value?.message ?? ''}`);
    }
    return reply.value;
  }

  private command(method: string, path: string, body?: unknown) {
    return this.send(method, `/session/${this.id}${path}`, body);
  }

  async close(): Promise<void> {
    try {
      if (this.id) await this.send('DELETE', `/session/${this.id}`);
    } finally {
      this.driver.kill();
    }
  }

  navigate(url: string) {
    return this.command('POST', '/url', { url });
  }

  setWindowSize(width: number, height: number) {
    return this.command('POST', '/window/rect', { width, height });
  }

  /** Runs a function body in the page; `arguments` holds the values (elements as references). */
  execute<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.command('POST', '/execute/sync', { script, args }) as Promise<T>;
  }

  /** Like execute, for a body that calls `arguments[arguments.length - 1]` when done. */
  executeAsync<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.command('POST', '/execute/async', { script, args }) as Promise<T>;
  }

  async find(selector: string): Promise<ElementRef> {
    return (await this.command('POST', '/element', { using: 'css selector', value: selector })) as ElementRef;
  }

  async click(element: ElementRef) {
    await this.command('POST', `/element/${element[ELEMENT]}/click`, {});
  }

  async sendKeysTo(element: ElementRef, text: string) {
    await this.command('POST', `/element/${element[ELEMENT]}/value`, { text });
  }

  keys(actions: KeyAction[]) {
    return this.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  pointer(actions: PointerAction[]) {
    return this.command('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
    });
  }

  releaseActions() {
    return this.command('DELETE', '/actions');
  }

  /** A PNG of the viewport. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.command('GET', '/screenshot')) as string, 'base64');
  }

  newWindow() {
    return this.command('POST', '/window/new', { type: 'window' }) as Promise<{ handle: string }>;
  }

  switchTo(handle: string) {
    return this.command('POST', '/window', { handle });
  }

  windowHandle() {
    return this.command('GET', '/window') as Promise<string>;
  }

  closeWindow() {
    return this.command('DELETE', '/window');
  }
}

/** Presses each key in turn while `held` stay down, then lets all go. */
export function chord(held: string[], keys: string[]): KeyAction[] {
  return [
    ...held.map((value): KeyAction => ({ type: 'keyDown', value })),
    ...keys.flatMap((value): KeyAction[] => [
      { type: 'keyDown', value },
      { type: 'keyUp', value },
    ]),
    ...[...held].reverse().map((value): KeyAction => ({ type: 'keyUp', value })),
  ];
}
