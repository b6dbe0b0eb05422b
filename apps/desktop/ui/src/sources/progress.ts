// Download progress per model key, as the model-progress events move it.
import type { ModelProgress } from '../contract/records';

export interface Progress {
  downloaded: number;
  total: number;
  error: string | null;
}

export type ProgressMap = Readonly<Record<string, Progress>>;

/** How long a finished download's full bar stays before "ready" replaces it. */
export const FINISHED_PROGRESS_MS = 600;

export interface ProgressStep {
  map: ProgressMap;
  /** The list or status must be loaded again. */
  reload: boolean;
  /** Drop this entry after FINISHED_PROGRESS_MS, if it is still the same. */
  dropLater: Progress | null;
}

export function withoutKey(map: ProgressMap, key: string): ProgressMap {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

export function applyProgressEvent(map: ProgressMap, event: ModelProgress): ProgressStep {
  if (event.cancelled) return { map: withoutKey(map, event.model), reload: true, dropLater: null };
  const entry: Progress = { downloaded: event.downloaded, total: event.total, error: event.error };
  return {
    map: { ...map, [event.model]: entry },
    reload: event.done,
    dropLater: event.done && event.error === null ? entry : null,
  };
}

/** Percentage shown for an entry: 0 while the total is unknown. */
export function progressPercent(progress: Progress): number {
  if (progress.total <= 0) return 0;
  return Math.min(100, Math.round((progress.downloaded / progress.total) * 100));
}
