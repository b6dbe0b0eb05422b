import { useEffect, useRef } from 'preact/hooks';
import { BAR_COUNT, BAR_START, CLOCK_STEP, barScale, stepBars } from './levelBars';

/**
 * Nine bars that follow the input level. They run on animation frames and
 * set their scale directly, so level updates never redraw the component.
 */
export function LevelBars({ level }: { level: { current: number } }) {
  const bars = useRef<(HTMLSpanElement | null)[]>([]);
  useEffect(() => {
    const values = new Array<number>(BAR_COUNT).fill(BAR_START);
    let t = 0;
    let frame = requestAnimationFrame(function tick() {
      t += CLOCK_STEP;
      stepBars(values, t, level.current);
      values.forEach((value, k) => {
        const bar = bars.current[k];
        if (bar) bar.style.transform = `scaleY(${barScale(value)})`;
      });
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [level]);
  return (
    <span class="level-bars" aria-hidden="true">
      {Array.from({ length: BAR_COUNT }, (_, k) => (
        <span key={k} class="level-bar" ref={(el) => {
            bars.current[k] = el;
          }} style={{ transform: `scaleY(${BAR_START})` }} />
      ))}
    </span>
  );
}
