import { Button } from '../controls/controls';
import { Icon } from '../controls/Icon';
import type { IconName } from '../icons';

export type PermissionStatus = 'granted' | 'denied' | 'missing' | 'checking';

export function PermissionCard({
  icon,
  title,
  description,
  status,
  requesting = false,
  askable = true,
  onRequest,
  onOpenSettings,
}: {
  icon: IconName;
  title: string;
  description: string;
  status: PermissionStatus;
  requesting?: boolean;
  /** False where there is nothing to ask for: the card only says why. */
  askable?: boolean;
  onRequest: () => void;
  onOpenSettings: () => void;
}) {
  const granted = status === 'granted';
  return (
    <div class={granted ? 'permission-card permission-granted' : 'permission-card'} data-status={status}>
      <span class="permission-circle">
        <Icon name={granted ? 'checkBold' : icon} size={18} />
      </span>
      <div class="permission-text">
        <div class="permission-title">{title}</div>
        <div class="permission-description">{description}</div>
      </div>
      {granted ? (
        <span class="permission-allowed">Allowed</span>
      ) : !askable ? null : status === 'denied' ? (
        <Button size="sm" icon="arrowSquareOut" onClick={onOpenSettings}>
          Open Settings
        </Button>
      ) : (
        <Button size="sm" variant="primary" loading={requesting} onClick={onRequest}>
          Allow
        </Button>
      )}
    </div>
  );
}
