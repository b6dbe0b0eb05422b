// The motion of the nine level bars: each bar chases a target made of the
// input level, its distance from the centre and a slow wobble.

export const BAR_COUNT = 9;
export const BAR_START = 0.15;
export const CLOCK_STEP = 0.12;

export function barTarget(k: number, t: number, level: number): number {
  const weight = 1 - Math.abs(k - 4) / 4;
  const wobble = 0.5 + 0.5 * Math.sin(t * (1.3 + 0.21 * k) + 1.7 * k);
  return 0.12 + level * (0.35 + 0.65 * weight) * (0.55 + 0.45 * wobble);
}

/** Moves every bar one frame towards its target, in place; rises fast, falls slowly. */
export function stepBars(values: number[], t: number, level: number): void {
  for (let k = 0; k < values.length; k++) {
    const target = barTarget(k, t, level);
    const value = values[k]!;
    values[k] = value + (target - value) * (target > value ? 0.55 : 0.18);
  }
}

export function barScale(value: number): number {
  return Math.min(1, Math.max(0.1, value));
}
