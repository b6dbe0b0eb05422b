// The order of the first-run steps.
export const STEPS = ['welcome', 'permissions', 'engine', 'try'] as const;
export type Step = (typeof STEPS)[number];

export const nextStep = (step: Step): Step => STEPS[Math.min(STEPS.indexOf(step) + 1, STEPS.length - 1)]!;
export const previousStep = (step: Step): Step => STEPS[Math.max(STEPS.indexOf(step) - 1, 0)]!;

/** Whether the chosen local model should start downloading by itself. */
export function needsAutomaticDownload(
  engine: string,
  model: { downloaded: boolean; downloading: boolean } | undefined,
  running: boolean,
): boolean {
  return engine === 'local' && model !== undefined && !model.downloaded && !model.downloading && !running;
}
