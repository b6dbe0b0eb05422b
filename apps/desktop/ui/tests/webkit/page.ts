// The interface in a WebKitGTK window: the built files served from
// 127.0.0.1 with the desktop's page policy, and the scripted bridge of the
// Chromium tests loaded as a same-origin script before the page's own.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import type { Server } from 'node:http';
import { join } from 'node:path';
import { inject } from 'vitest';
import { serve } from '../../tools/serve.mjs';
import { installMockBridge, type MockState, type Reply } from '../browser/mock-bridge';
import { Session, chord, type ElementRef, type KeyAction } from './webdriver';

export { KEY } from './webdriver';

export interface OpenOptions {
  label: 'main' | 'overlay';
  replies: Record<string, Reply>;
  viewport?: { width: number; height: number };
}

const xdotool = (...args: string[]) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

/** The X window of the test browser; the display is private to the test run. */
function browserWindow(): string {
  const found = xdotool('search', '--onlyvisible', '--class', '^MiniBrowser$').split('\n').filter(Boolean);
  if (found.length !== 1) throw new Error(`expected one MiniBrowser window, found ${found.length}`);
  return found[0]!;
}

/** Hands the X keyboard focus to the root window: no application window has it then. */
function focusRoot() {
  const root = /Window id: (\d+)/.exec(execFileSync('xwininfo', ['-root', '-int'], { encoding: 'utf8' }))?.[1];
  if (!root) throw new Error('xwininfo named no root window');
  // The pointer rests off the window, so the focus does not come back to it
  // through the pointer. One connection keeps the two requests in order.
  xdotool('mousemove', '1900', '1060', 'windowfocus', root);
}

/** One browser window for a test file; `open` loads a fresh page into it. */
export class WebKitPage {
  private constructor(
    readonly session: Session,
    private readonly server: Server,
    private readonly base: string,
    private readonly bridges: Map<string, string>,
  ) {}

  static async start(): Promise<WebKitPage> {
    const bridges = new Map<string, string>();
    const dist = inject('dist');
    const { url, server } = await serve(
      { '/app/': dist },
      {
        // "/bridge/<n>.js" is the scripted bridge of page n; "/app/?bridge=<n>"
        // is the built index.html with that script first in its head.
        intercept: (req, res, policy) => {
          const address = new URL(req.url ?? '/', 'http://x');
          const script = /^\/bridge\/(\d+)\.js$/.exec(address.pathname);
          if (script) {
            const body = bridges.get(script[1]!);
            res.writeHead(body ? 200 : 404, {
              'Content-Type': 'text/javascript; charset=utf-8',
              'Cache-Control': 'no-store',
            });
            res.end(body ?? '');
            return true;
          }
          const id = address.searchParams.get('bridge');
          if (address.pathname !== '/app/' || id === null) return false;
          const html = readFileSync(join(dist, 'index.html'), 'utf8').replace(
            '<head>',
            `<head>\n    <script src="/bridge/${id}.js"></script>`,
          );
          res.writeHead(200, {
            'Content-Type': 'text/html; charset=utf-8',
            'Content-Security-Policy': policy,
            'Cache-Control': 'no-store',
          });
          res.end(html);
          return true;
        },
      },
    );
    const session = await Session.start();
    return new WebKitPage(session, server, url, bridges);
  }

  async close() {
    await this.session.close().catch(() => {});
    await new Promise((r) => this.server.close(r));
  }

  /** Loads the page with a fresh scripted bridge and a viewport of the given size. */
  async open(options: OpenOptions) {
    const viewport =
      options.viewport ?? (options.label === 'overlay' ? { width: 440, height: 180 } : { width: 960, height: 640 });
    const id = String(this.bridges.size + 1);
    this.bridges.set(
      id,
      `(${installMockBridge.toString()})(${JSON.stringify({ label: options.label, replies: options.replies })});`,
    );
    await this.session.releaseActions().catch(() => {});
    await this.session.navigate(`${this.base}/app/?bridge=${id}`);
    await this.fitViewport(viewport.width, viewport.height);
    await this.waitFor('return !!window.__mock', 'the scripted bridge');
    await this.focusWindow();
  }

  /**
   * Gives the window the X keyboard focus with a focus call, as a window
   * manager does when the user picks the window (the test desktop has none).
   * The focus goes away first and comes back, so no focus change of an
   * earlier step can arrive after this returns.
   */
  async focusWindow() {
    await this.leaveWindow();
    xdotool('windowfocus', browserWindow());
    await this.waitFor('return document.hasFocus()', 'the window to have the focus');
  }

  /** Takes the keyboard focus away from the window, as a click on another window does. */
  async leaveWindow() {
    focusRoot();
    await this.waitFor('return !document.hasFocus()', 'the window to lose the focus');
  }

  /** The window's own parts (toolbar, borders) differ by toolkit theme: measure and add them. */
  private async fitViewport(width: number, height: number) {
    for (let attempt = 0; attempt < 3; attempt++) {
      const [inner, outer] = await this.session.execute<[[number, number], [number, number]]>(
        'return [[innerWidth, innerHeight], [outerWidth, outerHeight]]',
      );
      if (inner[0] === width && inner[1] === height) return;
      await this.session.setWindowSize(width + outer[0] - inner[0], height + outer[1] - inner[1]);
      await this.waitFor(
        `return innerWidth === ${width} && innerHeight === ${height}`,
        `a ${width} × ${height} viewport`,
        5_000,
      ).catch(() => {});
    }
    const inner = await this.session.execute<[number, number]>('return [innerWidth, innerHeight]');
    if (inner[0] !== width || inner[1] !== height)
      throw new Error(`viewport is ${inner.join(' × ')}, not ${width} × ${height}`);
  }

  /** Runs a function body in the page (`arguments` holds `args`). */
  run<T>(body: string, ...args: unknown[]): Promise<T> {
    return this.session.execute<T>(body, ...args);
  }

  /**
   * Polls a function body until it returns a truthy value, which it resolves
   * with. The limit is generous: a loaded machine is slow, never wrong.
   */
  async waitFor<T>(body: string, what: string, limitMs = 120_000, ...args: unknown[]): Promise<T> {
    const end = Date.now() + limitMs;
    let last: unknown;
    for (;;) {
      last = await this.session.execute<T>(body, ...args).catch((error: unknown) => error);
      if (last && !(last instanceof Error)) return last as T;
      if (Date.now() > end) throw new Error(`waited ${limitMs} ms for ${what}; last: ${String(last)}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  /** Waits until the selector matches an element and returns it. */
  async element(selector: string): Promise<ElementRef> {
    await this.waitFor(`return document.querySelector(arguments[0]) !== null`, selector, 120_000, selector);
    return this.session.find(selector);
  }

  async click(selector: string) {
    await this.session.click(await this.element(selector));
  }

  text(selector: string) {
    return this.run<string | null>('return document.querySelector(arguments[0])?.textContent ?? null', selector);
  }

  emit(event: string, payload: unknown) {
    return this.run<void>('window.__mock.emit(arguments[0], arguments[1])', event, payload);
  }

  mock(): Promise<MockState> {
    return this.run<MockState>('return window.__mock.state');
  }

  async calls(command: string) {
    return (await this.mock()).calls.filter((c) => c.command === command);
  }

  /** Answers a held command call. */
  answer(command: string, reply: { value: unknown } | { error: string }) {
    return this.run<void>('window.__mock.answer(arguments[0], arguments[1])', command, reply);
  }

  keys(actions: KeyAction[]) {
    return this.session.keys(actions);
  }

  press(held: string[], ...keys: string[]) {
    return this.session.keys(chord(held, keys));
  }

  /** Viewport rectangle of the first match. */
  rect(selector: string) {
    return this.run<{ x: number; y: number; width: number; height: number } | null>(
      'const e = document.querySelector(arguments[0]); if (!e) return null;' +
        'const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }',
      selector,
    );
  }

  /**
   * Drags the mouse across the text of the first match, as a user selects
   * it, and returns what the page then holds as its selection.
   */
  async dragAcross(selector: string): Promise<string> {
    await this.element(selector);
    await this.run(
      "getSelection().removeAllRanges(); document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })",
      selector,
    );
    const box = await this.run<{ left: number; right: number; top: number; bottom: number }>(
      'const range = document.createRange(); range.selectNodeContents(document.querySelector(arguments[0]));' +
        'const rects = range.getClientRects(); const first = rects[0], last = rects[rects.length - 1];' +
        'return { left: first.left, top: first.top, right: last.right, bottom: last.bottom }',
      selector,
    );
    const y0 = Math.round(box.top + 4);
    const y1 = Math.round(box.bottom - 4);
    await this.session.pointer([
      { type: 'pointerMove', origin: 'viewport', x: Math.round(box.left + 1), y: y0 },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', origin: 'viewport', x: Math.round(box.right - 1), y: Math.max(y0, y1), duration: 150 },
      { type: 'pointerUp', button: 0 },
    ]);
    return this.run<string>('return getSelection().toString()');
  }

  async screenshot(name: string) {
    writeFileSync(join(inject('artifacts'), name), await this.session.screenshot());
  }
}
