import { Button } from '../controls/controls';
import { Icon } from '../controls/Icon';
import type { IconName } from '../icons';
import { useFeatures } from '../main/features';
import { StepFooter, StepHeader } from './StepFrame';

export function WelcomeStep({ onNext }: { onNext: () => void }) {
  const { cloudEnabled } = useFeatures();
  const points: [IconName, string, string][] = [
    ['lock', 'Private by default', 'Speech recognition runs on this computer. Works on a plane.'],
    cloudEnabled
      ? ['mapPin', 'EU cloud when you want more', 'Vocira Cloud is hosted in the EU and streams as you speak. Never US-routed.']
      : ['mapPin', 'Nothing to sign up for', 'No account, no server. Your voice never leaves this machine.'],
    ['appWindow', 'Every app, no plugins', 'Mail, Slack, your editor, that one web form. If it takes text, it takes your voice.'],
  ];
  return (
    <>
      <div class="welcome-tile">
        <Icon name="microphone" size={28} />
      </div>
      <StepHeader
        title={
          <>
            Speak anywhere.
            <br />
            Your words stay yours.
          </>
        }
        subtitle={
          cloudEnabled
            ? 'Hold a key, say what you mean, and the words appear wherever your cursor is. No account needed for local dictation, and nothing leaves your computer unless you decide it should.'
            : 'Hold a key, say what you mean, and the words appear wherever your cursor is. No account, no sign-up, and nothing ever leaves your computer.'
        }
      />
      <ul class="welcome-points">
        {points.map(([icon, title, body]) => (
          <li key={title} class="welcome-point">
            <span class="point-circle">
              <Icon name={icon} size={16} />
            </span>
            <div>
              <div class="point-title">{title}</div>
              <div class="point-body">{body}</div>
            </div>
          </li>
        ))}
      </ul>
      <StepFooter>
        <Button variant="primary" size="lg" onClick={onNext}>
          Get started
          <Icon name="arrowRight" size={16} />
        </Button>
      </StepFooter>
    </>
  );
}
