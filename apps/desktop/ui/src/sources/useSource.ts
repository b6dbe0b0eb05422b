// The common shape of a data source: load a record through a command while
// the screen is shown, and reload or replace it when its event arrives.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { subscribe, type EventKey, type EventPayloads } from '../contract/events';

/** An event after which the record is loaded again, optionally only for some payloads. */
export type ReloadRule =
  | EventKey
  | { [K in EventKey]: { key: K; when: (payload: EventPayloads[K]) => boolean } }[EventKey];

export interface SourceOptions<T> {
  reloadOn?: ReloadRule[];
  /** An event whose payload replaces the record. */
  replaceOn?: { [K in EventKey]: { key: K; pick: (payload: EventPayloads[K]) => T } }[EventKey];
}

export interface Source<T> {
  value: T;
  set: (value: T) => void;
  refresh: () => Promise<void>;
}

/**
 * `load` of null means the source is off (for example a feature that is
 * switched off): it keeps `initial` and subscribes to nothing. Replies are
 * taken in arrival order; a failed load keeps what the source had.
 */
export function useSource<T>(
  load: (() => Promise<T>) | null,
  initial: T,
  options: SourceOptions<T> = {},
): Source<T> {
  const [value, setValue] = useState<T>(initial);
  const mounted = useRef(true);
  const loadRef = useRef(load);
  loadRef.current = load;

  const refresh = useCallback(async () => {
    const current = loadRef.current;
    if (!current) return;
    try {
      const next = await current();
      if (mounted.current) setValue(() => next);
    } catch {
      // The screen keeps what it showed.
    }
  }, []);

  const enabled = load !== null;
  useEffect(() => {
    mounted.current = true;
    if (!enabled) return () => {};
    void refresh();
    const offs = (options.reloadOn ?? []).map((rule) => {
      if (typeof rule === 'string') return subscribe(rule, () => void refresh());
      const when = rule.when as (payload: unknown) => boolean;
      return subscribe(rule.key, (payload) => {
        if (when(payload)) void refresh();
      });
    });
    const replace = options.replaceOn;
    if (replace) {
      offs.push(
        subscribe(replace.key, (payload) => {
          const next = (replace.pick as (p: unknown) => T)(payload);
          setValue(() => next);
        }),
      );
    }
    return () => {
      mounted.current = false;
      offs.forEach((off) => off());
    };
  }, [enabled, refresh]);

  const set = useCallback((next: T) => setValue(() => next), []);
  return { value, set, refresh };
}
