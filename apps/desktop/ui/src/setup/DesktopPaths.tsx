import { useEffect, useRef, useState } from 'preact/hooks';
import { commands } from '../contract/commands';
import type { Permissions } from '../contract/records';
import { Button } from '../controls/controls';
import { desktopPathsView } from './desktopPaths';

/** Which way the shortcut and the paste take on this desktop, and the command to bind where the user binds it. */
export function DesktopPaths({ permissions }: { permissions: Permissions }) {
  const view = desktopPathsView(permissions);
  const [copied, setCopied] = useState(false);
  const timer = useRef<number>();
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const bound = view.bind ? (view.bind.line ?? view.bind.command) : '';
  const copy = () =>
    commands.copyText(bound).then(
      () => {
        setCopied(true);
        window.clearTimeout(timer.current);
        timer.current = window.setTimeout(() => setCopied(false), 1400);
      },
      () => {},
    );
  return (
    <div class="desktop-paths" data-shortcut-path={permissions.shortcutPath ?? 'x11'}>
      <div class="desktop-path">{view.shortcut}</div>
      <div class="desktop-path">{view.paste}</div>
      {view.bind && (
        <div class="desktop-bind">
          <div class="desktop-bind-how">{view.bind.how}</div>
          <code class="desktop-bind-command">{bound}</code>
          <Button size="sm" icon={copied ? 'check' : 'copy'} onClick={() => void copy()}>
            {copied ? 'Copied' : 'Copy'}
          </Button>
          {view.bind.opensKeyboardSettings && (
            <Button
              size="sm"
              icon="arrowSquareOut"
              onClick={() => commands.openSettingsPane('keyboard').catch(() => {})}
            >
              Open Keyboard Settings
            </Button>
          )}
        </div>
      )}
    </div>
  );
}
