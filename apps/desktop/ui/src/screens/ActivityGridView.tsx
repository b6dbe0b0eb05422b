import { useState } from 'preact/hooks';
import { GRID_WEEKS, cellLevel, type ActivityGrid } from './insightsStats';

const WEEKDAY_ROWS: [number, string][] = [
  [0, 'Mon'],
  [2, 'Wed'],
  [4, 'Fri'],
];

// One formatter each for the 364 cells: a new one per call is the costly part.
let dayFormat: Intl.DateTimeFormat | undefined;
let wordFormat: Intl.NumberFormat | undefined;

function cellTitle(date: Date, words: number): string {
  dayFormat ??= new Intl.DateTimeFormat(undefined, { weekday: 'short', day: 'numeric', month: 'short' });
  wordFormat ??= new Intl.NumberFormat();
  const day = dayFormat.format(date);
  if (words === 0) return `Nothing · ${day}`;
  return `${wordFormat.format(words)} ${words === 1 ? 'word' : 'words'} · ${day}`;
}

/**
 * A year of days as a vector drawing: one column per week, Monday on top.
 * The cells' tooltips are added when the pointer or the focus first comes to
 * the grid: 364 of them doubled the time to the screen's first paint.
 */
export function ActivityGridView({ grid }: { grid: ActivityGrid }) {
  const [titled, setTitled] = useState(false);
  const addTitles = titled ? undefined : () => setTitled(true);
  return (
    <div class="activity-grid" onPointerEnter={addTitles} onFocusIn={addTitles}>
      <svg viewBox="0 0 697 104" role="img" aria-label={`Words per day over the last ${GRID_WEEKS} weeks`}>
        {grid.months.map((month) => (
          <text key={month.column} x={24 + 13 * month.column} y={9} class="grid-text">
            {month.label}
          </text>
        ))}
        {WEEKDAY_ROWS.map(([row, label]) => (
          <text key={row} x={0} y={16 + 13 * row + 8.5} class="grid-text">
            {label}
          </text>
        ))}
        {grid.columns.map((column, c) =>
          column.map((cell, r) => {
            if (!cell.shown) return null;
            const words = cell.day?.words ?? 0;
            return (
              <rect
                key={`${c}-${r}`}
                x={24 + 13 * c}
                y={16 + 13 * r}
                width={10}
                height={10}
                rx={2}
                class={`grid-cell level-${cellLevel(words, grid.maxWords)}`}
              >
                {titled && <title>{cellTitle(cell.date, words)}</title>}
              </rect>
            );
          }),
        )}
      </svg>
      <div class="grid-legend">
        Fewer
        {[0, 1, 2, 3, 4].map((level) => (
          <span key={level} class={`legend-swatch level-${level}`} />
        ))}
        More
      </div>
    </div>
  );
}
