// The derived texts of the settings screen.
import type { LanguageOption } from '../../contract/records';

const isHeadset = (name: string) => /airpods|beats/i.test(name);

export interface MicrophoneView {
  options: { value: string; label: string }[];
  /** The selected option's value; '' is the system default. */
  value: string;
  description: string;
}

export function microphoneView(devices: string[], chosen: string | null): MicrophoneView {
  const missing = chosen && !devices.includes(chosen) ? chosen : null;
  const shownDefault = devices.find((name) => !isHeadset(name)) ?? devices[0] ?? null;
  const headsetSkipped =
    !chosen && devices.some(isHeadset) && shownDefault !== null && !isHeadset(shownDefault);
  const options = [
    { value: '', label: shownDefault ? `System default (${shownDefault})` : 'System default' },
    ...devices.map((name) => ({ value: name, label: name })),
  ];
  if (missing) options.push({ value: missing, label: `${missing} (not connected)` });

  let description: string;
  if (missing) description = `${missing} is not connected — Vocira is using the system default until it is back.`;
  else if (chosen && isHeadset(chosen))
    description = 'AirPods aren’t great for dictation — the mic drops to call quality, and the first word can cut off.';
  else if (chosen) description = 'Vocira stays on this one, whatever else you plug in.';
  else if (headsetSkipped) description = 'Vocira follows Linux, but skips AirPods — pick them above if you want them anyway.';
  else description = 'Vocira follows whichever microphone Linux is using.';
  return { options, value: chosen ?? '', description };
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function lastCheckText(lastCheckedAt: number | null, now: number, locale?: string): string {
  if (lastCheckedAt === null) return 'Not checked yet.';
  const m = Math.round((now - lastCheckedAt) / 60_000);
  if (m < 1) return 'Checked just now.';
  if (m < 60) return `Checked ${plural(m, 'minute')} ago.`;
  const h = Math.round(m / 60);
  if (h < 24) return `Checked ${plural(h, 'hour')} ago.`;
  return `Checked on ${new Date(lastCheckedAt).toLocaleDateString(locale, { dateStyle: 'short' })}.`;
}

/** The stored base for a typed text: trimmed, blank is none. */
export const apiBaseOf = (text: string): string | null => (text.trim() === '' ? null : text.trim());

/**
 * The language selector's options: a stored language the list does not name
 * (one the core stopped offering, or one written by hand) stays shown under
 * its code rather than silently reading as another choice.
 */
export function languageOptions(listed: LanguageOption[], stored: string): LanguageOption[] {
  if (listed.length === 0 || listed.some((option) => option.code === stored)) return listed;
  return [...listed, { code: stored, label: stored }];
}
