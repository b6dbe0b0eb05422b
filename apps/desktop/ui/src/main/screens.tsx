// The screen of each section.
import type { ComponentChildren } from 'preact';
import type { Section } from '../contract/records';
import type { PhaseSource } from '../sources/phase';
import { DictationScreen } from '../screens/DictationScreen';
import { DictionaryScreen } from '../screens/DictionaryScreen';
import { InsightsScreen } from '../screens/InsightsScreen';
import { MeetingsScreen } from '../meetings/MeetingsScreen';
import { SettingsScreen } from '../screens/settings/SettingsScreen';

const TITLES: Record<Section, string> = {
  dictation: 'Dictation',
  meetings: 'Meetings',
  dictionary: 'Dictionary',
  insights: 'Insights',
  settings: 'Settings',
};

export function Screen({ section, children }: { section: Section; children?: ComponentChildren }) {
  return (
    <section class="screen" data-screen={section} aria-labelledby={`title-${section}`}>
      <h1 class="screen-title" id={`title-${section}`}>
        {TITLES[section]}
      </h1>
      {children}
    </section>
  );
}

/** The screen of a section; the dictation screen gets the phase and level. */
export function SectionScreen({ section, phase }: { section: Section; phase: PhaseSource }) {
  switch (section) {
    case 'dictation':
      return <DictationScreen key={section} phase={phase} />;
    case 'dictionary':
      return <DictionaryScreen key={section} />;
    case 'meetings':
      return <MeetingsScreen key={section} />;
    case 'insights':
      return <InsightsScreen key={section} />;
    case 'settings':
      return <SettingsScreen key={section} />;
    default:
      return <Screen key={section} section={section} />;
  }
}
