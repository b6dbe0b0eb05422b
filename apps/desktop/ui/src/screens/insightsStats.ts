// The arithmetic of the insights screen. Every figure is taken on local
// calendar days, so a dictation at 23:59 and one at 00:01 fall on two days.
import type { ActivityEntry } from '../contract/records';
import { wordsPerMinute } from '../format';

export const TYPING_WPM = 40;
export const GRID_WEEKS = 52;

export interface DayTotal {
  words: number;
  audioMs: number;
}

const two = (n: number) => String(n).padStart(2, '0');

/** YYYY-MM-DD of the local calendar date. */
export function dayKey(date: Date): string {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** The local midnight `days` calendar days from `date` (daylight saving safe). */
export function addDays(date: Date, days: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
}

/** The local midnight of the Monday of the week holding `date`. */
export function mondayOf(date: Date): Date {
  return addDays(date, -((date.getDay() + 6) % 7));
}

/**
 * Sums the entries per local day. Entries come in time order, so one day's
 * bounds are worked out once and reused while the entries stay inside them:
 * making a date for each of 100,000 entries is what costs.
 */
export function dayTotals(entries: ActivityEntry[]): Map<string, DayTotal> {
  const days = new Map<string, DayTotal>();
  let from = Infinity;
  let until = -Infinity;
  let day: DayTotal | undefined;
  for (const entry of entries) {
    const ms = entry.timestampMs;
    if (!(ms >= from && ms < until) || !day) {
      const date = new Date(ms);
      const midnight = new Date(date.getFullYear(), date.getMonth(), date.getDate());
      from = midnight.getTime();
      until = addDays(midnight, 1).getTime();
      const key = dayKey(date);
      day = days.get(key);
      if (!day) {
        day = { words: 0, audioMs: 0 };
        days.set(key, day);
      }
    }
    day.words += entry.words;
    day.audioMs += entry.audioMs;
  }
  return days;
}

export interface Streaks {
  current: number;
  atRisk: boolean;
  longest: number;
}

export function streaks(activeDays: Iterable<string>, now: Date): Streaks {
  const active = new Set(activeDays);
  let start: Date | null = null;
  let atRisk = false;
  if (active.has(dayKey(now))) {
    start = now;
  } else if (active.has(dayKey(addDays(now, -1)))) {
    start = addDays(now, -1);
    atRisk = true;
  }
  let current = 0;
  if (start) {
    while (active.has(dayKey(addDays(start, -current)))) current += 1;
  }

  let longest = 0;
  let run = 0;
  let previous: string | null = null;
  for (const key of [...active].sort()) {
    run = previous !== null && dayKey(addDays(dateOfKey(previous), 1)) === key ? run + 1 : 1;
    longest = Math.max(longest, run);
    previous = key;
  }
  return { current, atRisk, longest };
}

function dateOfKey(key: string): Date {
  const [y, m, d] = key.split('-').map(Number);
  return new Date(y!, m! - 1, d!);
}

/** The seven dates Monday to Sunday of the week holding `now`. */
export function weekDates(now: Date): Date[] {
  const monday = mondayOf(now);
  return Array.from({ length: 7 }, (_, i) => addDays(monday, i));
}

export type Period = 'today' | 'week' | 'all';

export function periodTotal(days: Map<string, DayTotal>, period: Period, now: Date): DayTotal {
  const keys =
    period === 'today' ? [dayKey(now)] : period === 'week' ? weekDates(now).map(dayKey) : [...days.keys()];
  const total = { words: 0, audioMs: 0 };
  for (const key of keys) {
    const day = days.get(key);
    if (day) {
      total.words += day.words;
      total.audioMs += day.audioMs;
    }
  }
  return total;
}

/** Typing time at 40 words per minute less the speaking time, never below 0. */
export function savedMs(words: number, audioMs: number): number {
  return Math.max(0, (words / TYPING_WPM) * 60_000 - audioMs);
}

export function savedDisplay(ms: number): { value: string; unit: string } {
  const m = Math.round(ms / 60_000);
  if (m < 1) return { value: String(Math.round(ms / 1000)), unit: 'sec' };
  if (m < 60) return { value: String(m), unit: 'min' };
  const h = Math.floor(m / 60);
  const r = m % 60;
  if (r > 0) return { value: `${h}:${two(r)}`, unit: 'hrs' };
  return { value: String(h), unit: h === 1 ? 'hr' : 'hrs' };
}

export interface GridCell {
  date: Date;
  day: DayTotal | null;
  /** On or before today; later cells are left empty. */
  shown: boolean;
}

export interface ActivityGrid {
  columns: GridCell[][];
  maxWords: number;
  months: { column: number; label: string }[];
}

export function activityGrid(days: Map<string, DayTotal>, now: Date, locale?: string): ActivityGrid {
  const start = addDays(mondayOf(now), -7 * (GRID_WEEKS - 1));
  const today = dayKey(now);
  let maxWords = 0;
  const columns: GridCell[][] = [];
  const months: { column: number; label: string }[] = [];
  let lastMonth = -1;
  let lastLabel = -Infinity;
  for (let c = 0; c < GRID_WEEKS; c++) {
    const column: GridCell[] = [];
    for (let r = 0; r < 7; r++) {
      const date = addDays(start, 7 * c + r);
      const key = dayKey(date);
      const day = days.get(key) ?? null;
      if (day) maxWords = Math.max(maxWords, day.words);
      column.push({ date, day, shown: key <= today });
    }
    columns.push(column);
    const month = column[0]!.date.getMonth();
    if (month !== lastMonth) {
      if (c - lastLabel >= 3) {
        months.push({ column: c, label: column[0]!.date.toLocaleDateString(locale, { month: 'short' }) });
        lastLabel = c;
      }
      lastMonth = month;
    }
  }
  return { columns, maxWords, months };
}

export function cellLevel(words: number, maxWords: number): 0 | 1 | 2 | 3 | 4 {
  if (words === 0 || maxWords === 0) return 0;
  const ratio = words / maxWords;
  if (ratio <= 0.25) return 1;
  if (ratio <= 0.5) return 2;
  if (ratio <= 0.75) return 3;
  return 4;
}

export function streakCaption({ current, atRisk, longest }: Streaks): string {
  if (current === 0) return 'Dictate something today to start one.';
  if (atRisk) return 'Dictate today to keep it going.';
  if (current >= longest && current > 1) return 'Your longest streak yet.';
  return `Longest so far: ${longest} ${longest === 1 ? 'day' : 'days'}.`;
}

export interface Highlights {
  streakDays: number;
  words: number;
  audioMs: number;
  wpm: number | null;
  savedMs: number;
}

export function highlights(days: Map<string, DayTotal>, streak: Streaks, now: Date): Highlights {
  const all = periodTotal(days, 'all', now);
  return {
    streakDays: streak.current,
    words: all.words,
    audioMs: all.audioMs,
    wpm: wordsPerMinute(all.words, all.audioMs),
    savedMs: savedMs(all.words, all.audioMs),
  };
}

/** Worth sharing: enough words, a speed and at least a minute saved. */
export function canShare(h: Highlights): boolean {
  return h.words >= 100 && h.wpm !== null && h.savedMs >= 60_000;
}

export const WEB_ADDRESS = 'vocira.app';

export function shareText(h: Highlights, locale?: string): string {
  const first = `${h.words.toLocaleString(locale)} words dictated with Vocira`;
  const parts: string[] = [];
  if (h.wpm !== null) parts.push(`${h.wpm} wpm`);
  if (h.streakDays > 1) parts.push(`a ${h.streakDays}-day streak`);
  if (h.savedMs > 60_000) {
    const saved = savedDisplay(h.savedMs);
    parts.push(`${saved.value} ${saved.unit} saved over typing`);
  }
  const sentence = parts.length > 0 ? `${first} — ${parts.join(', ')}.` : `${first}.`;
  return `${sentence}\n\nPrivate, on-device voice dictation. https://${WEB_ADDRESS}`;
}

export function shareIntent(target: 'x' | 'linkedin', text: string): string {
  const encoded = encodeURIComponent(text);
  return target === 'x'
    ? `https://x.com/intent/post?text=${encoded}`
    : `https://www.linkedin.com/feed/?shareActive=true&text=${encoded}`;
}
