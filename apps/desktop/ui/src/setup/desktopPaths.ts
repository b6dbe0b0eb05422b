// What the settings and onboarding say about the way the shortcut and the
// paste work on this desktop, and what the user does where the desktop
// leaves the shortcut to them.
import type { DesktopName, Permissions, Settings } from '../contract/records';

/** The command to bind on desktops that offer apps no global shortcuts, when the core does not name the program's path. */
export const TOGGLE_COMMAND = 'vocira-desktop --toggle-dictation';

/** How the shortcut acts here: a command the user bound to keys only toggles, whatever the setting. */
export function effectiveActivation(
  activation: Settings['activation'],
  permissions: Permissions | null | undefined,
): Settings['activation'] {
  return permissions?.shortcutPath === 'command' ? 'toggle' : activation;
}

export interface BindHelp {
  command: string;
  /** Where to bind it on this desktop. */
  how: string;
  /** The line to add to the desktop's configuration (sway). */
  line: string | null;
  /** Whether the desktop has a keyboard settings pane to open. */
  opensKeyboardSettings: boolean;
}

export interface DesktopPathsView {
  shortcut: string;
  paste: string;
  bind: BindHelp | null;
}

const DESKTOP_NAMES: Record<DesktopName, string> = {
  gnome: 'GNOME',
  kde: 'KDE Plasma',
  sway: 'Sway',
  hyprland: 'Hyprland',
  other: 'Your desktop',
};

export const desktopName = (desktop: DesktopName | undefined) => DESKTOP_NAMES[desktop ?? 'other'];

function shortcutText(permissions: Permissions, desk: string): string {
  switch (permissions.shortcutPath ?? 'x11') {
    case 'x11':
      return 'Shortcut: watched on the X display.';
    case 'command':
      return `Shortcut: ${desk} doesn’t offer apps a global shortcut, so you bind a command to your keys. It toggles: press once to start, again to finish.`;
    case 'portal':
      break;
  }
  switch (permissions.shortcutBinding) {
    case 'bound':
      return permissions.shortcutTrigger
        ? `Shortcut: bound by ${desk} to ${permissions.shortcutTrigger}.`
        : `Shortcut: bound by ${desk}.`;
    case 'refused':
      return `Shortcut: ${desk} didn’t bind it. Save the shortcut again to try again.`;
    case 'closed':
      return `Shortcut: ${desk} ended the binding. Save the shortcut again to bind it.`;
    case 'failed':
      return `Shortcut: ${desk}’s shortcut service didn’t answer.`;
    default:
      return `Shortcut: waiting for ${desk} to bind it.`;
  }
}

function pasteText(permissions: Permissions, desk: string): string {
  switch (permissions.pastePath ?? 'xtest') {
    case 'xtest':
      return 'Paste: Ctrl+V typed through the X keyboard extension.';
    case 'virtual-keyboard':
      return 'Paste: the Wayland clipboard and a virtual keyboard typing Ctrl+V.';
    case 'remote-desktop':
      return `Paste: Ctrl+V typed through ${desk}’s remote desktop permission.`;
    case 'clipboard':
      return 'Paste: the text stays on the clipboard; press Ctrl+V yourself.';
  }
}

function bindHelp(permissions: Permissions): BindHelp | null {
  if (permissions.shortcutPath !== 'command') return null;
  const command = permissions.toggleCommand || TOGGLE_COMMAND;
  switch (permissions.desktop) {
    case 'gnome':
      return {
        command,
        how: 'In GNOME: Settings → Keyboard → Custom Shortcuts, add one with this command and your keys.',
        line: null,
        opensKeyboardSettings: true,
      };
    case 'sway':
      return {
        command,
        how: 'In Sway: add this line to ~/.config/sway/config, then reload Sway.',
        line: permissions.swayBinding ?? `bindsym Mod1+space exec ${command}`,
        opensKeyboardSettings: false,
      };
    case 'kde':
      return {
        command,
        how: 'In KDE Plasma: System Settings → Shortcuts → Add Command, with this command and your keys.',
        line: null,
        opensKeyboardSettings: true,
      };
    default:
      return {
        command,
        how: 'Add a shortcut that runs this command in your desktop’s keyboard settings.',
        line: null,
        opensKeyboardSettings: false,
      };
  }
}

export function desktopPathsView(permissions: Permissions): DesktopPathsView {
  const desk = desktopName(permissions.desktop);
  return {
    shortcut: shortcutText(permissions, desk),
    paste: pasteText(permissions, desk),
    bind: bindHelp(permissions),
  };
}

/** The Accessibility card's description on Wayland, which says what to do on this desktop; none on X11. */
export function waylandAccessibilityText(permissions: Permissions): string | null {
  if (permissions.session !== 'wayland') return null;
  const desk = desktopName(permissions.desktop);
  switch (permissions.pastePath) {
    case 'virtual-keyboard':
      return `To paste the text into the app you're using. ${desk} lets Vocira type Ctrl+V itself: nothing to allow.`;
    case 'remote-desktop':
      return `To paste the text into the app you're using. Allow opens ${desk}’s remote desktop dialog: let Vocira control the keyboard, and ${desk} keeps the choice.`;
    default:
      return `To paste the text into the app you're using. ${desk} lets no app type into another, so the text stays on the clipboard.`;
  }
}

/** The Accessibility card's description in onboarding on X11, where there is nothing to switch on. */
export function x11AccessibilityText(granted: boolean): string {
  return granted
    ? "To paste the text into the app you're using. Vocira types the paste keys through the X keyboard extension: nothing to allow."
    : "To paste the text into the app you're using. This X display has no keyboard extension (XTEST), so the text stays on the clipboard.";
}

/** Whether the Accessibility card has something to ask for here. */
export const accessibilityCanBeAsked = (permissions: Permissions) =>
  permissions.session !== 'wayland' || permissions.pastePath === 'remote-desktop';
