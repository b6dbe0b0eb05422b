// The one module that talks to the desktop shell. The shell injects
// `window.__VOCIRA__` before any page script runs; everything else in the
// page goes through the functions below.

export type WindowLabel = 'main' | 'overlay' | (string & {});

export interface VociraBridge {
  invoke(command: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  label: string;
  openUrl(url: string): Promise<void>;
  startDragging(): void;
}

declare global {
  interface Window {
    __VOCIRA__?: VociraBridge;
  }
}

const MISSING = 'The Vocira bridge is not available.';

function bridge(): VociraBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__VOCIRA__;
}

/** Turns whatever the shell rejected with into the text the user is shown. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/** Sends one command; rejects with the core's error text unchanged. */
export async function invoke<T>(command: string, args: object = {}): Promise<T> {
  const b = bridge();
  if (!b) throw MISSING;
  try {
    return (await b.invoke(command, args)) as T;
  } catch (error) {
    throw errorText(error);
  }
}

/** Registers an event handler; the promise gives the unlisten function. */
export function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const b = bridge();
  if (!b) return Promise.resolve(() => {});
  return b.listen(event, handler);
}

export function windowLabel(): WindowLabel {
  return bridge()?.label ?? 'main';
}

/** True for absolute http and https addresses, the only ones handed to the shell. */
export function isWebUrl(url: string): boolean {
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:';
  } catch {
    return false;
  }
}

/** Opens a web address in the default browser; anything else is refused. */
export async function openUrl(url: string): Promise<void> {
  if (!isWebUrl(url)) throw `Only web addresses can be opened: ${url}`;
  const b = bridge();
  if (!b) throw MISSING;
  await b.openUrl(url);
}

export function startDragging(): void {
  bridge()?.startDragging();
}
