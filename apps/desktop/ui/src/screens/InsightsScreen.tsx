import { useEffect, useMemo, useState } from 'preact/hooks';
import { Segmented } from '../controls/controls';
import { Icon } from '../controls/Icon';
import { formatDuration, wordsPerMinute } from '../format';
import { useActivitySource } from '../sources/lists';
import { ActivityGridView } from './ActivityGridView';
import {
  activityGrid,
  canShare,
  dayKey,
  dayTotals,
  highlights,
  periodTotal,
  streakCaption,
  streaks,
  weekDates,
  type Period,
} from './insightsStats';
import { highlightsCard } from './highlightsCard';
import { ShareDialog } from './ShareDialog';

const PERIODS: { value: Period; label: string }[] = [
  { value: 'today', label: 'Today' },
  { value: 'week', label: 'This week' },
  { value: 'all', label: 'All time' },
];

export function InsightsScreen() {
  const activity = useActivitySource().value;
  const [period, setPeriod] = useState<Period>('today');
  const [sharing, setSharing] = useState(false);
  // Figures are taken when the activity changes, with that moment as "now".
  const figures = useMemo(() => {
    const now = new Date();
    const days = dayTotals(activity);
    const streak = streaks(days.keys(), now);
    return { now, days, streak, grid: activityGrid(days, now), highlights: highlights(days, streak, now) };
  }, [activity]);
  const shareable = canShare(figures.highlights);
  useEffect(() => {
    if (!shareable) return undefined;
    // The card is drawn once the screen is up, off the path of its first paint.
    const timer = window.setTimeout(() => highlightsCard(figures.highlights).catch(() => {}), 200);
    return () => window.clearTimeout(timer);
  }, [figures, shareable]);
  const { now, days, streak, grid } = figures;
  const total = periodTotal(days, period, now);
  const wpm = wordsPerMinute(total.words, total.audioMs);
  const lit = streak.current > 0 && !streak.atRisk;

  return (
    <section class="screen screen-column" data-screen="insights" aria-labelledby="title-insights">
      <header class="screen-header">
        <div>
          <h1 class="screen-title" id="title-insights">
            Insights
          </h1>
          <p class="screen-subtitle">How much you say instead of type.</p>
        </div>
        {shareable && (
          <button type="button" class="btn btn-secondary btn-sm" onClick={() => setSharing(true)}>
            <Icon name="shareNetwork" size={15} />
            Share
          </button>
        )}
      </header>

      <div class="card streak-card">
        <div class={lit ? 'flame flame-lit' : 'flame'}>
          <Icon name={lit ? 'flameFill' : 'flame'} size={28} />
        </div>
        <div class="streak-count">
          <div class="streak-number">{streak.current}</div>
          <div class="streak-label">day streak</div>
        </div>
        <div class="streak-week">
          <WeekStrip now={now} active={(key) => days.has(key)} />
          <div class="streak-caption">{streakCaption(streak)}</div>
        </div>
      </div>

      <div>
        <div class="section-head">
          <h2 class="section-heading">Numbers</h2>
          <Segmented label="Period" options={PERIODS} value={period} onChange={setPeriod} />
        </div>
        <div class="card tiles">
          <Tile value={total.words.toLocaleString()} label="words" />
          <Tile value={total.audioMs > 0 ? formatDuration(total.audioMs) : '0 s'} label="spoken" />
          <Tile value={wpm === null ? '–' : String(wpm)} label="words per minute" />
        </div>
      </div>

      <div>
        <div class="section-head">
          <h2 class="section-heading">Past year</h2>
          <span class="section-note">
            {days.size} {days.size === 1 ? 'day' : 'days'} active · longest streak {streak.longest}
          </span>
        </div>
        <ActivityGridView grid={grid} />
      </div>
      {sharing && <ShareDialog highlights={figures.highlights} onClose={() => setSharing(false)} />}
    </section>
  );
}

function Tile({ value, label }: { value: string; label: string }) {
  return (
    <div class="tile">
      <div class="tile-value">{value}</div>
      <div class="tile-label">{label}</div>
    </div>
  );
}

function WeekStrip({ now, active }: { now: Date; active: (key: string) => boolean }) {
  const today = dayKey(now);
  return (
    <ol class="week-strip" aria-label="This week">
      {weekDates(now).map((date) => {
        const key = dayKey(date);
        const state = active(key) ? 'active' : key === today ? 'today' : key > today ? 'future' : 'past';
        return (
          <li key={key} class={`week-day week-${state}`} data-day={key}>
            <span
              class="week-dot"
              title={date.toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' })}
            >
              {state === 'active' && <Icon name="checkBold" size={12} />}
            </span>
            <span class={key === today ? 'week-name week-name-today' : 'week-name'}>
              {date.toLocaleDateString(undefined, { weekday: 'narrow' })}
            </span>
          </li>
        );
      })}
    </ol>
  );
}
