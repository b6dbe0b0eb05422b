// Formatting shared by the screens. Sizes use decimal units.

export function formatSize(bytes: number): string {
  if (bytes >= 1_000_000_000) return `${(bytes / 1_000_000_000).toFixed(1)} GB`;
  if (bytes >= 1_000_000) return `${Math.round(bytes / 1_000_000)} MB`;
  return `${Math.round(bytes / 1000)} KB`;
}

export function formatDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60_000) {
    const seconds = ms / 1000;
    return seconds < 10 ? `${seconds.toFixed(1)} s` : `${Math.round(seconds)} s`;
  }
  let minutes = Math.floor(ms / 60_000);
  let seconds = Math.round((ms - minutes * 60_000) / 1000);
  if (seconds === 60) {
    minutes += 1;
    seconds = 0;
  }
  return `${minutes}m ${seconds}s`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** A running clock: 05:07, or 1:05:07 from one hour on. */
export function formatElapsed(ms: number): string {
  const total = Math.floor(Math.max(0, ms) / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${two(minutes)}:${two(seconds)}`;
}

function startOfDay(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/** "Today", "Yesterday", or the long weekday, day and month of the locale. */
export function formatDayLabel(timeMs: number, now: Date = new Date(), locale?: string): string {
  const day = new Date(timeMs);
  const today = startOfDay(now);
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime();
  const start = startOfDay(day);
  if (start === today) return 'Today';
  if (start === yesterday) return 'Yesterday';
  return day.toLocaleDateString(locale, { weekday: 'long', day: 'numeric', month: 'long' });
}

// Building a formatter is costly next to using one; long lists reuse them.
const timeFormats = new Map<string, Intl.DateTimeFormat>();

export function formatTimeOfDay(timeMs: number, locale?: string): string {
  const key = locale ?? '';
  let format = timeFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' });
    timeFormats.set(key, format);
  }
  return format.format(new Date(timeMs));
}

// Unicode's White_Space property, as the core counts words (JavaScript's \s
// differs: it takes U+FEFF and leaves out U+0085).
const whiteSpace = /[\t-\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+/;

/** Pieces of text between runs of white space. */
export function countWords(text: string): number {
  return text.split(whiteSpace).filter((piece) => piece !== '').length;
}

/** Words per minute, or null when there is too little to tell. */
export function wordsPerMinute(words: number, audioMs: number): number | null {
  if (words < 3 || audioMs < 2000) return null;
  return Math.round(words / (audioMs / 60_000));
}
