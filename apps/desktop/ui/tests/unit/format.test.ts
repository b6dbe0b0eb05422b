import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  countWords,
  formatDayLabel,
  formatDuration,
  formatElapsed,
  formatSize,
  formatTimeOfDay,
  wordsPerMinute,
} from '../../src/format';

describe('formatSize', () => {
  it.each([
    [0, '0 KB'],
    [1499, '1 KB'],
    [999_999, '1000 KB'],
    [1_000_000, '1 MB'],
    [487_654_321, '488 MB'],
    [999_999_999, '1000 MB'],
    [1_000_000_000, '1.0 GB'],
    [3_106_738_272, '3.1 GB'],
  ])('%d bytes is %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe('formatDuration', () => {
  it.each([
    [0, '0 ms'],
    [999, '999 ms'],
    [1000, '1.0 s'],
    [1500, '1.5 s'],
    [4200, '4.2 s'],
    [9_999, '10.0 s'],
    [10_000, '10 s'],
    [12_400, '12 s'],
    [60_000, '1m 0s'],
    [125_000, '2m 5s'],
    [119_400, '1m 59s'],
    [119_600, '2m 0s'],
    [3_725_000, '62m 5s'],
  ])('%d ms is %s', (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe('formatElapsed', () => {
  it.each([
    [0, '00:00'],
    [999, '00:00'],
    [307_999, '05:07'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
    [3_907_000, '1:05:07'],
    [36_000_000, '10:00:00'],
  ])('%d ms is %s', (ms, text) => expect(formatElapsed(ms)).toBe(text));
});

describe('formatDayLabel', () => {
  const now = new Date(2026, 2, 10, 0, 30); // 10 March, just after midnight
  it.each([
    ['the same day', new Date(2026, 2, 10, 0, 0), 'Today'],
    ['late the day before', new Date(2026, 2, 9, 23, 59), 'Yesterday'],
    ['two days before', new Date(2026, 2, 8, 12, 0), 'Sunday, March 8'],
  ])('%s', (_name, when, text) => expect(formatDayLabel(when.getTime(), now, 'en-US')).toBe(text));

  it('counts yesterday across a month boundary', () => {
    const first = new Date(2026, 3, 1, 8, 0);
    expect(formatDayLabel(new Date(2026, 2, 31, 22, 0).getTime(), first, 'en-US')).toBe('Yesterday');
  });
});

describe('formatTimeOfDay', () => {
  it('gives two-digit hours and minutes', () => {
    expect(formatTimeOfDay(new Date(2026, 0, 5, 7, 4).getTime(), 'en-GB')).toBe('07:04');
  });
});

// The table the core's and the meetings' word counts are tested on too.
const wordCounts: { text: string; words: number; why: string }[] = JSON.parse(
  readFileSync(resolve(__dirname, '../../../../../libs/vocira-core/tests/data/word_counts.json'), 'utf8'),
);

describe('countWords', () => {
  it.each(wordCounts.map((c) => [c.why, c.text, c.words] as const))('%s', (_why, text, n) =>
    expect(countWords(text)).toBe(n),
  );
});

describe('wordsPerMinute', () => {
  it.each([
    [2, 60_000, null],
    [3, 1_999, null],
    [3, 2_000, 90],
    [150, 60_000, 150],
    [10, 7_000, 86],
  ])('%d words in %d ms', (words, ms, wpm) => expect(wordsPerMinute(words, ms)).toBe(wpm));
});
