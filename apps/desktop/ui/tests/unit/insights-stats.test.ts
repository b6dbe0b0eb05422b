import { describe, expect, it } from 'vitest';
import type { ActivityEntry } from '../../src/contract/records';
import {
  activityGrid,
  canShare,
  cellLevel,
  dayKey,
  dayTotals,
  highlights,
  periodTotal,
  savedDisplay,
  savedMs,
  shareIntent,
  shareText,
  streakCaption,
  streaks,
  weekDates,
} from '../../src/screens/insightsStats';

// Wednesday 17 December 2025, mid-afternoon local time.
const NOW = new Date(2025, 11, 17, 15, 0);
const at = (daysBack: number, hour = 12) => new Date(2025, 11, 17 - daysBack, hour).getTime();
const entry = (daysBack: number, words = 10, audioMs = 4000, hour = 12): ActivityEntry => ({
  timestampMs: at(daysBack, hour),
  words,
  audioMs,
});
const activeDays = (...daysBack: number[]) => daysBack.map((d) => dayKey(new Date(at(d))));

describe('streaks', () => {
  it.each([
    { name: 'no activity', days: [], current: 0, atRisk: false, longest: 0, caption: 'Dictate something today to start one.' },
    { name: 'only yesterday', days: [1], current: 1, atRisk: true, longest: 1, caption: 'Dictate today to keep it going.' },
    { name: 'today and yesterday', days: [0, 1], current: 2, atRisk: false, longest: 2, caption: 'Your longest streak yet.' },
    { name: 'only today', days: [0], current: 1, atRisk: false, longest: 1, caption: 'Longest so far: 1 day.' },
    { name: 'two days with a gap', days: [3, 5], current: 0, atRisk: false, longest: 1, caption: 'Dictate something today to start one.' },
    { name: 'older run is longer', days: [0, 1, 5, 6, 7, 8], current: 2, atRisk: false, longest: 4, caption: 'Longest so far: 4 days.' },
    { name: 'at risk run of three', days: [1, 2, 3], current: 3, atRisk: true, longest: 3, caption: 'Dictate today to keep it going.' },
    { name: 'across a month and year end', days: [0, 1, 16, 17, 18], current: 2, atRisk: false, longest: 3, caption: 'Longest so far: 3 days.' },
  ])('$name', ({ days, current, atRisk, longest, caption }) => {
    const result = streaks(activeDays(...days), NOW);
    expect(result).toEqual({ current, atRisk, longest });
    expect(streakCaption(result)).toBe(caption);
  });

  it('counts a day once however many dictations it holds, by local date', () => {
    const days = dayTotals([entry(0, 5, 1000, 0), entry(0, 7, 2000, 23), entry(1, 1, 500, 23)]);
    expect(days.get(dayKey(NOW))).toEqual({ words: 12, audioMs: 3000 });
    expect(streaks(days.keys(), NOW)).toEqual({ current: 2, atRisk: false, longest: 2 });
  });
});

describe('day totals', () => {
  // The sums per day reused across entries must match a date made for each entry.
  const naive = (entries: ActivityEntry[]) => {
    const days = new Map<string, { words: number; audioMs: number }>();
    for (const e of entries) {
      const key = dayKey(new Date(e.timestampMs));
      const day = days.get(key) ?? { words: 0, audioMs: 0 };
      days.set(key, { words: day.words + e.words, audioMs: day.audioMs + e.audioMs });
    }
    return days;
  };
  const HOUR = 3_600_000;
  const around = (start: number, count: number, step: number) =>
    Array.from({ length: count }, (_, i) => ({ timestampMs: start + i * step, words: 1 + (i % 7), audioMs: 100 * i }));

  it.each([
    { name: 'hourly across a spring daylight-saving change', entries: around(new Date(2025, 2, 28).getTime(), 24 * 5, HOUR) },
    { name: 'hourly across an autumn daylight-saving change', entries: around(new Date(2025, 9, 24).getTime(), 24 * 5, HOUR) },
    { name: 'every 7 minutes over midnights', entries: around(new Date(2025, 11, 1, 22).getTime(), 400, 7 * 60_000) },
    { name: 'newest first', entries: around(new Date(2025, 11, 1).getTime(), 100, 5 * HOUR).reverse() },
    {
      name: 'out of order, back and forth between days',
      entries: [at(0), at(3), at(0, 1), at(3, 23), at(1)].map((timestampMs) => ({ timestampMs, words: 3, audioMs: 10 })),
    },
    { name: 'exactly at midnight', entries: [new Date(2025, 11, 2).getTime() - 1, new Date(2025, 11, 2).getTime()].map((timestampMs) => ({ timestampMs, words: 1, audioMs: 1 })) },
  ])('$name', ({ entries }) => {
    expect(dayTotals(entries)).toEqual(naive(entries));
  });
});

describe('week and totals', () => {
  it.each([0, 1, 2, 3, 4, 5, 6])('the week of weekday %i runs Monday to Sunday around it', (offset) => {
    const now = new Date(2025, 11, 15 + offset, 9); // Monday 15 December plus offset
    const week = weekDates(now);
    expect(week.map((d) => d.getDay())).toEqual([1, 2, 3, 4, 5, 6, 0]);
    expect(week[0]!.getDate()).toBe(15);
    expect(week.map(dayKey)).toContain(dayKey(now));
  });

  it('sums today, the Monday-to-Sunday week and all time', () => {
    const days = dayTotals([entry(0, 10, 1000), entry(2, 20, 2000), entry(3, 40, 4000), entry(30, 80, 8000)]);
    expect(periodTotal(days, 'today', NOW)).toEqual({ words: 10, audioMs: 1000 });
    // Monday the 15th is two days back; the Sunday before is not this week.
    expect(periodTotal(days, 'week', NOW)).toEqual({ words: 30, audioMs: 3000 });
    expect(periodTotal(days, 'all', NOW)).toEqual({ words: 150, audioMs: 15000 });
  });
});

describe('saved time', () => {
  it.each([
    [1000, 400_000, 1_100_000],
    [10, 60_000, 0],
    [0, 0, 0],
  ])('%i words over %i ms save %i ms', (words, audio, saved) => {
    expect(savedMs(words, audio)).toBe(saved);
  });

  it.each([
    [0, '0', 'sec'],
    [29_000, '29', 'sec'],
    [29_999, '30', 'sec'],
    [1_100_000, '18', 'min'],
    [59 * 60_000, '59', 'min'],
    [60 * 60_000, '1', 'hr'],
    [90 * 60_000, '1:30', 'hrs'],
    [65 * 60_000, '1:05', 'hrs'],
    [120 * 60_000, '2', 'hrs'],
  ])('%i ms shows %s %s', (ms, value, unit) => {
    expect(savedDisplay(ms)).toEqual({ value, unit });
  });
});

describe('highlights and sharing', () => {
  it('1000 words over 400 s qualify with 150 wpm and 18 min saved', () => {
    const days = dayTotals([entry(0, 1000, 400_000)]);
    const h = highlights(days, streaks(days.keys(), NOW), NOW);
    expect(h).toEqual({ streakDays: 1, words: 1000, audioMs: 400_000, wpm: 150, savedMs: 1_100_000 });
    expect(canShare(h)).toBe(true);
    expect(shareText(h, 'en-US')).toBe(
      '1,000 words dictated with Vocira — 150 wpm, 18 min saved over typing.\n\nPrivate, on-device voice dictation. https://vocira.app',
    );
  });

  it.each([
    { name: '99 words', words: 99, audioMs: 2000, share: false },
    { name: 'no speed (too short)', words: 500, audioMs: 1999, share: false },
    { name: 'under a minute saved', words: 100, audioMs: 100_000, share: false },
    { name: 'exactly a minute saved', words: 100, audioMs: 90_000, share: true },
  ])('share offered: $name', ({ words, audioMs, share }) => {
    const days = dayTotals([entry(0, words, audioMs)]);
    expect(canShare(highlights(days, streaks(days.keys(), NOW), NOW))).toBe(share);
  });

  it('adds the streak part only above one day and ends with a full stop without parts', () => {
    const base = { words: 2, audioMs: 0, wpm: null, savedMs: 3000 };
    expect(shareText({ ...base, streakDays: 1 }, 'en-US').split('\n')[0]).toBe('2 words dictated with Vocira.');
    expect(shareText({ ...base, streakDays: 3 }, 'en-US').split('\n')[0]).toBe(
      '2 words dictated with Vocira — a 3-day streak.',
    );
  });

  it('encodes the text into the intents', () => {
    expect(shareIntent('x', 'a b&c')).toBe('https://x.com/intent/post?text=a%20b%26c');
    expect(shareIntent('linkedin', 'a—b')).toBe('https://www.linkedin.com/feed/?shareActive=true&text=a%E2%80%94b');
  });
});

describe('activity grid', () => {
  it('ends with the current week and leaves the days after today empty (Wednesday)', () => {
    const grid = activityGrid(dayTotals([entry(0, 10)]), NOW, 'en-US');
    expect(grid.columns).toHaveLength(52);
    const first = grid.columns[0]![0]!.date;
    expect(first.getDay()).toBe(1);
    expect(dayKey(first)).toBe('2024-12-23');
    const last = grid.columns[51]!;
    expect(last.map((cell) => cell.shown)).toEqual([true, true, true, false, false, false, false]);
    expect(last[2]!.day).toEqual({ words: 10, audioMs: 4000 });
    expect(grid.columns.slice(0, 51).every((column) => column.every((cell) => cell.shown))).toBe(true);
  });

  it('labels months at their first Monday but never within 3 columns of the last label', () => {
    const grid = activityGrid(new Map(), NOW, 'en-US');
    // The first column's Monday is 23 December; the next month starts two columns later.
    expect(grid.months[0]).toEqual({ column: 0, label: 'Dec' });
    expect(grid.months.map((m) => m.label)).not.toContain('Jan');
    expect(grid.months[1]).toEqual({ column: 6, label: 'Feb' });
    for (let i = 1; i < grid.months.length; i++) {
      expect(grid.months[i]!.column - grid.months[i - 1]!.column).toBeGreaterThanOrEqual(3);
    }
  });

  it('takes the largest day of the grid only', () => {
    const days = dayTotals([entry(0, 40), entry(1, 10), entry(400, 9999)]);
    expect(activityGrid(days, NOW).maxWords).toBe(40);
  });

  it.each([
    [0, 100, 0],
    [5, 0, 0],
    [25, 100, 1],
    [26, 100, 2],
    [50, 100, 2],
    [75, 100, 3],
    [76, 100, 4],
    [100, 100, 4],
  ])('%i words of a %i maximum is level %i', (words, max, level) => {
    expect(cellLevel(words, max)).toBe(level);
  });
});
