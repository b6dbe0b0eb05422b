import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { commands } from '../contract/commands';
import type { HistoryItem } from '../contract/records';
import { Badge } from '../controls/controls';
import { Icon } from '../controls/Icon';
import { countWords, formatDayLabel, formatDuration, formatTimeOfDay, wordsPerMinute } from '../format';
import { dayKey } from './insightsStats';

export interface DayGroup {
  label: string;
  items: HistoryItem[];
}

/** Items grouped under their day label, groups and items in the history's order. */
export function groupByDay(items: HistoryItem[], now: Date = new Date(), locale?: string): DayGroup[] {
  const groups: DayGroup[] = [];
  const byDay = new Map<string, DayGroup>();
  for (const item of items) {
    const day = dayKey(new Date(item.timestampMs));
    let group = byDay.get(day);
    if (!group) {
      // The label is made once per day: formatting dates is the costly part.
      group = { label: formatDayLabel(item.timestampMs, now, locale), items: [] };
      byDay.set(day, group);
      groups.push(group);
    }
    group.items.push(item);
  }
  return groups;
}

/** The meta line's parts before the badge. */
export function historyMeta(item: HistoryItem, locale?: string): string[] {
  const parts = [formatTimeOfDay(item.timestampMs, locale)];
  if (item.appName) parts.push(item.appName);
  parts.push(formatDuration(item.audioMs));
  const wpm = wordsPerMinute(countWords(item.text), item.audioMs);
  if (wpm !== null) parts.push(`${wpm} wpm`);
  return parts;
}

// A long history is drawn in pieces: the first rows at once, more whenever
// the end of the drawn rows comes near the visible part of the scroll area.
// Drawing all of a few hundred rows up front held up the screen's first paint.
const FIRST_ROWS = 20;
const MORE_ROWS = 60;

function scrollParent(element: Element): Element | null {
  for (let parent = element.parentElement; parent; parent = parent.parentElement) {
    const overflow = getComputedStyle(parent).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return parent;
  }
  return null;
}

/** How many of `total` rows to draw; grows while `end` is within a screen of the visible area. */
function useRowsShown(total: number, end: { current: HTMLElement | null }): number {
  const [shown, setShown] = useState(FIRST_ROWS);
  const more = shown < total;
  useEffect(() => {
    const sentinel = end.current;
    if (!more || !sentinel) return undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setShown((n) => n + MORE_ROWS);
      },
      { root: scrollParent(sentinel), rootMargin: '0px 0px 100% 0px' },
    );
    observer.observe(sentinel);
    return () => observer.disconnect();
  }, [more, shown, end]);
  return Math.min(shown, total);
}

export function HistoryList({ items }: { items: HistoryItem[] }) {
  const end = useRef<HTMLDivElement>(null);
  const shown = useRowsShown(items.length, end);
  const groups = useMemo(() => groupByDay(items.slice(0, shown)), [items, shown]);
  const clear = () => {
    if (window.confirm("Clear all history? This only removes Vocira's local copy.")) {
      commands.clearHistory().catch(() => {});
    }
  };
  return (
    <section class="history" aria-labelledby="history-title">
      <div class="section-head">
        <h2 class="section-heading" id="history-title">
          History
        </h2>
        {items.length > 0 && (
          <button type="button" class="btn btn-ghost btn-sm" onClick={clear}>
            Clear
          </button>
        )}
      </div>
      {items.length === 0 ? (
        <div class="empty-box">
          <div class="empty-title">Nothing here yet</div>
          <div class="empty-body">Every dictation is kept on this computer so you can copy it again later.</div>
        </div>
      ) : (
        groups.map((group) => (
          <div class="history-day" key={group.label}>
            <div class="history-day-label">{group.label}</div>
            <ul class="list">
              {group.items.map((item) => (
                <HistoryRow key={item.id} item={item} />
              ))}
            </ul>
          </div>
        ))
      )}
      {shown < items.length && <div class="history-more" ref={end} aria-hidden="true" />}
    </section>
  );
}

function HistoryRow({ item }: { item: HistoryItem }) {
  const [open, setOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const timer = useRef<number>();
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const copy = async () => {
    try {
      await commands.copyText(item.text);
    } catch {
      return;
    }
    setCopied(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setCopied(false), 1400);
  };
  const local = item.engine.startsWith('local:');
  const notPasted = item.pasted === false;
  return (
    <li class={notPasted ? 'list-row history-row history-row-not-pasted' : 'list-row history-row'} data-id={item.id}>
      <div class="history-main">
        <p class={open ? 'history-text' : 'history-text history-text-cut'} onClick={() => setOpen(!open)}>
          {item.text}
        </p>
        <div class="history-meta">
          {historyMeta(item).join(' · ')}
          {' · '}
          {local ? (
            <Badge tone="accent" icon="laptop">
              On this computer
            </Badge>
          ) : (
            <Badge icon="cloud">EU cloud</Badge>
          )}
          {notPasted && (
            <>
              {' · '}
              <Badge tone="warn" icon="warning">
                Not pasted
              </Badge>
            </>
          )}
        </div>
      </div>
      <div class="row-actions">
        <button
          type="button"
          class={copied ? 'icon-btn icon-btn-done' : 'icon-btn'}
          aria-label={copied ? 'Copied' : 'Copy'}
          title={copied ? 'Copied' : 'Copy'}
          onClick={() => void copy()}
        >
          <Icon name={copied ? 'check' : 'copy'} />
        </button>
        <button
          type="button"
          class="icon-btn icon-btn-danger"
          aria-label="Delete"
          title="Delete"
          onClick={() => commands.deleteHistoryItem(item.id).catch(() => {})}
        >
          <Icon name="trash" />
        </button>
      </div>
    </li>
  );
}
