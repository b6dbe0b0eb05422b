import { useState } from 'preact/hooks';
import { commands } from '../contract/commands';
import { Button } from '../controls/controls';
import { Icon } from '../controls/Icon';
import { PracticeField } from '../screens/PracticeField';
import { effectiveActivation } from '../setup/desktopPaths';
import { ShortcutRecorder } from '../shortcut/ShortcutRecorder';
import { usePermissionSource } from '../sources/permissions';
import { usePhaseSource } from '../sources/phase';
import { useSettings } from '../sources/settings';
import { StepFooter, StepHeader } from './StepFrame';

export function TryStep({ onBack, onComplete }: { onBack: () => void; onComplete: () => void }) {
  const { settings, update } = useSettings();
  const phase = usePhaseSource();
  const [tried, setTried] = useState(false);
  const [finishing, setFinishing] = useState(false);
  const shortcut = settings?.shortcut ?? '';
  const permissions = usePermissionSource().value;
  const activation = effectiveActivation(settings?.activation ?? 'push-to-talk', permissions);
  const finish = () => {
    setFinishing(true);
    commands.completeOnboarding().then(
      () => onComplete(),
      () => setFinishing(false),
    );
  };
  return (
    <>
      <StepHeader
        title="Say something"
        subtitle="This is a normal text field. Whatever lands here would land in any other app the same way."
      />
      <div class="try-shortcut">
        <div>
          <div class="try-label">Your shortcut</div>
          <div class="try-hint">
            {activation === 'push-to-talk' ? 'Hold it while you talk.' : 'Press to start, press again to stop.'}
          </div>
        </div>
        <ShortcutRecorder size="lg" shortcut={shortcut} onChange={(next) => update({ shortcut: next })} />
      </div>
      <PracticeField
        shortcut={shortcut}
        activation={activation}
        phase={phase}
        onFirstDictation={() => setTried(true)}
      />
      <StepFooter onBack={onBack}>
        {!tried && (
          <Button variant="ghost" disabled={finishing} onClick={finish}>
            Skip
          </Button>
        )}
        <Button variant="primary" size="lg" loading={finishing} onClick={finish}>
          {tried ? 'Finish' : 'Finish anyway'}
          <Icon name="arrowRight" size={16} />
        </Button>
      </StepFooter>
    </>
  );
}
