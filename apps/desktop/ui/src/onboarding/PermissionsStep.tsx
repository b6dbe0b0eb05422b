import { useState } from 'preact/hooks';
import { commands } from '../contract/commands';
import { Button } from '../controls/controls';
import { Icon } from '../controls/Icon';
import { DesktopPaths } from '../setup/DesktopPaths';
import {
  accessibilityCanBeAsked,
  desktopName,
  effectiveActivation,
  waylandAccessibilityText,
  x11AccessibilityText,
} from '../setup/desktopPaths';
import { PermissionCard, type PermissionStatus } from '../setup/PermissionCard';
import { usePermissionSource } from '../sources/permissions';
import { useSettings } from '../sources/settings';
import { StepFooter, StepHeader } from './StepFrame';

export function PermissionsStep({ onNext, onBack }: { onNext: () => void; onBack: () => void }) {
  const { value: permissions, refresh } = usePermissionSource(1000);
  const settings = useSettings().settings;
  const [requesting, setRequesting] = useState(false);
  const mic = permissions?.microphone;
  const micStatus: PermissionStatus = !permissions
    ? 'checking'
    : mic === 'granted'
      ? 'granted'
      : mic === 'denied'
        ? 'denied'
        : 'missing';
  const toggles = effectiveActivation(settings?.activation ?? 'push-to-talk', permissions) === 'toggle';
  const listening = toggles
    ? 'Vocira only listens from one press of the shortcut to the next.'
    : 'Vocira only listens while you hold the shortcut.';
  const satisfied =
    mic === 'granted' && !!permissions && (permissions.accessibility || !permissions.accessibilityRequired);
  return (
    <>
      <StepHeader
        title="Two permissions"
        subtitle={
          permissions?.session === 'wayland'
            ? `The sound server grants the microphone; how Vocira pastes and hears the shortcut depends on ${desktopName(permissions.desktop)}, as below. ${listening}`
            : `Linux doesn’t ask: the sound server grants the microphone, and pasting needs the X keyboard extension. ${listening}`
        }
      />
      <div class="step-cards">
        <PermissionCard
          icon="microphone"
          title="Microphone"
          description={toggles ? 'To hear you while you dictate.' : 'To hear you while the shortcut is held.'}
          status={micStatus}
          requesting={requesting}
          onRequest={() => {
            setRequesting(true);
            commands
              .requestMicrophone()
              .catch(() => {})
              .finally(() => {
                setRequesting(false);
                void refresh();
              });
          }}
          onOpenSettings={() => commands.openSettingsPane('microphone').catch(() => {})}
        />
        {permissions?.accessibilityRequired && (
          <PermissionCard
            icon="personArmsSpread"
            title="Accessibility"
            description={waylandAccessibilityText(permissions) ?? x11AccessibilityText(permissions.accessibility)}
            status={permissions.accessibility ? 'granted' : 'missing'}
            askable={accessibilityCanBeAsked(permissions)}
            onRequest={() => {
              commands.requestAccessibility().catch(() => {});
              commands.openSettingsPane('accessibility').catch(() => {});
            }}
            onOpenSettings={() => commands.openSettingsPane('accessibility').catch(() => {})}
          />
        )}
      </div>
      {permissions?.session === 'wayland' && <DesktopPaths permissions={permissions} />}
      <StepFooter onBack={onBack}>
        {!satisfied && (
          <Button variant="ghost" onClick={onNext}>
            Skip for now
          </Button>
        )}
        <Button variant="primary" size="lg" disabled={!satisfied} onClick={onNext}>
          Continue
          <Icon name="arrowRight" size={16} />
        </Button>
      </StepFooter>
    </>
  );
}
