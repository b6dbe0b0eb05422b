import { Keycaps } from '../controls/Keycaps';
import { effectiveActivation } from '../setup/desktopPaths';
import { useHistorySource } from '../sources/lists';
import { usePermissionSource } from '../sources/permissions';
import type { PhaseSource } from '../sources/phase';
import { useSettings } from '../sources/settings';
import { HistoryList } from './HistoryList';
import { PracticeField } from './PracticeField';

export function DictationScreen({ phase }: { phase: PhaseSource }) {
  const settings = useSettings().settings;
  const history = useHistorySource().value;
  const shortcut = settings?.shortcut ?? '';
  const permissions = usePermissionSource(3000).value;
  const activation = effectiveActivation(settings?.activation ?? 'push-to-talk', permissions);
  return (
    <section class="screen screen-column" data-screen="dictation" aria-labelledby="title-dictation">
      <div class="screen-section">
        <h1 class="screen-title" id="title-dictation">
          {activation === 'push-to-talk' ? 'Hold' : 'Press'} <Keycaps shortcut={shortcut} size="lg" /> and speak.
        </h1>
        <p class="screen-subtitle">Works in any app: mail, Slack, your editor. Try it below.</p>
        <PracticeField shortcut={shortcut} activation={activation} phase={phase} />
      </div>
      <HistoryList items={history} />
    </section>
  );
}
