// The frame each section's screen is drawn in. The screens themselves fill
// these frames as they are built.
import type { ComponentChildren } from 'preact';
import type { Section } from '../contract/records';
import type { PhaseSource } from '../sources/phase';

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
export function SectionScreen({ section }: { section: Section; phase: PhaseSource }) {
  return <Screen key={section} section={section} />;
}
