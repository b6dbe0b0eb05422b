import type { ComponentChildren } from 'preact';
import { Switch } from '../../../src/controls/controls';
import type { Section } from '../../../src/contract/records';
import type { PhaseSource } from '../../../src/sources/phase';
import { useSettings } from '../../../src/sources/settings';

export function Screen({ section, children }: { section: Section; children?: ComponentChildren }) {
  return (
    <section class="screen" data-screen={section}>
      <h1 class="screen-title">{section}</h1>
      {children}
    </section>
  );
}

export function SectionScreen({ section }: { section: Section; phase: PhaseSource }) {
  const { settings, update } = useSettings();
  return (
    <Screen section={section}>
      <Switch
        label="Sounds"
        checked={settings?.sounds ?? false}
        onChange={(sounds) => update({ sounds }).catch(() => {})}
      />
    </Screen>
  );
}
