import { SECTIONS, type Phase, type Section } from '../contract/records';

/** The section a navigate event asks for, or null when the page ignores it. */
export function sectionFromNavigate(payload: unknown): Section | null {
  if (payload === 'home') return 'dictation';
  return (SECTIONS as readonly unknown[]).includes(payload) ? (payload as Section) : null;
}

/** Meetings fall back to dictation while the feature is off. */
export function shownSection(section: Section, meetingsEnabled: boolean): Section {
  return section === 'meetings' && !meetingsEnabled ? 'dictation' : section;
}

export function phaseLabel(phase: Phase | string): string {
  switch (phase) {
    case 'listening':
      return 'Listening';
    case 'transcribing':
      return 'Transcribing';
    case 'pasting':
      return 'Pasting';
    case 'done':
      return 'Done';
    case 'error':
      return 'Error';
    default:
      return 'Ready';
  }
}

export type DotTone = 'live' | 'accent' | 'danger' | 'warn';

export function phaseDot(phase: Phase | string): DotTone {
  if (phase === 'listening') return 'live';
  if (phase === 'error') return 'danger';
  if (phase === 'idle') return 'accent';
  return 'warn';
}

/** Ctrl+comma (Cmd+comma on keyboards that have it) opens the settings. */
export function isSettingsShortcut(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey'>): boolean {
  return event.key === ',' && (event.ctrlKey || event.metaKey);
}
