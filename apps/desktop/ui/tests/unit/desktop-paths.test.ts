// What the settings and onboarding say about the shortcut and the paste on
// each kind of desktop.
import { describe, expect, it } from 'vitest';
import type { Permissions } from '../../src/contract/records';
import {
  accessibilityCanBeAsked,
  desktopPathsView,
  effectiveActivation,
  waylandAccessibilityText,
} from '../../src/setup/desktopPaths';

const base: Permissions = { microphone: 'granted', accessibility: true, accessibilityRequired: true };

describe('desktop paths', () => {
  it.each<[string, Partial<Permissions>, string, string]>([
    [
      'an older core, as X11',
      {},
      'Shortcut: watched on the X display.',
      'Paste: Ctrl+V typed through the X keyboard extension.',
    ],
    [
      'X11 without XTEST',
      { session: 'x11', shortcutPath: 'x11', pastePath: 'clipboard' },
      'Shortcut: watched on the X display.',
      'Paste: the text stays on the clipboard; press Ctrl+V yourself.',
    ],
    [
      'GNOME 48, bound',
      {
        session: 'wayland',
        desktop: 'gnome',
        shortcutPath: 'portal',
        shortcutBinding: 'bound',
        shortcutTrigger: 'Alt+Space',
        pastePath: 'remote-desktop',
      },
      'Shortcut: bound by GNOME to Alt+Space.',
      'Paste: Ctrl+V typed through GNOME’s remote desktop permission.',
    ],
    [
      'KDE waiting for the dialog',
      {
        session: 'wayland',
        desktop: 'kde',
        shortcutPath: 'portal',
        shortcutBinding: 'pending',
        pastePath: 'remote-desktop',
      },
      'Shortcut: waiting for KDE Plasma to bind it.',
      'Paste: Ctrl+V typed through KDE Plasma’s remote desktop permission.',
    ],
    [
      'Hyprland refused',
      {
        session: 'wayland',
        desktop: 'hyprland',
        shortcutPath: 'portal',
        shortcutBinding: 'refused',
        pastePath: 'virtual-keyboard',
      },
      'Shortcut: Hyprland didn’t bind it. Save the shortcut again to try again.',
      'Paste: the Wayland clipboard and a virtual keyboard typing Ctrl+V.',
    ],
    [
      'a closed binding',
      {
        session: 'wayland',
        desktop: 'kde',
        shortcutPath: 'portal',
        shortcutBinding: 'closed',
        pastePath: 'remote-desktop',
      },
      'Shortcut: KDE Plasma ended the binding. Save the shortcut again to bind it.',
      'Paste: Ctrl+V typed through KDE Plasma’s remote desktop permission.',
    ],
  ])('%s', (_, fields, shortcut, paste) => {
    const view = desktopPathsView({ ...base, ...fields });
    expect(view.shortcut).toBe(shortcut);
    expect(view.paste).toBe(paste);
    expect(view.bind).toBeNull();
  });

  it.each<[string, Partial<Permissions>, string, string, boolean]>([
    [
      'GNOME before 48',
      { desktop: 'gnome' },
      'In GNOME: Settings → Keyboard → Custom Shortcuts, add one with this command and your keys.',
      'vocira-desktop --toggle-dictation',
      true,
    ],
    [
      'sway, with the line for the saved shortcut',
      { desktop: 'sway', swayBinding: 'bindsym Ctrl+Mod1+d exec vocira-desktop --toggle-dictation' },
      'In Sway: add this line to ~/.config/sway/config, then reload Sway.',
      'bindsym Ctrl+Mod1+d exec vocira-desktop --toggle-dictation',
      false,
    ],
    [
      'an unknown desktop',
      { desktop: 'other' },
      'Add a shortcut that runs this command in your desktop’s keyboard settings.',
      'vocira-desktop --toggle-dictation',
      false,
    ],
    [
      'KDE, with the program by its path',
      { desktop: 'kde', toggleCommand: "'/opt/Vocira 1/vocira-desktop' --toggle-dictation" },
      'In KDE Plasma: System Settings → Shortcuts → Add Command, with this command and your keys.',
      "'/opt/Vocira 1/vocira-desktop' --toggle-dictation",
      true,
    ],
    [
      'sway with no line yet, with the program by its path',
      { desktop: 'sway', toggleCommand: '/usr/bin/vocira-desktop --toggle-dictation' },
      'In Sway: add this line to ~/.config/sway/config, then reload Sway.',
      'bindsym Mod1+space exec /usr/bin/vocira-desktop --toggle-dictation',
      false,
    ],
  ])('the command to bind on %s', (_, fields, how, shown, opens) => {
    const view = desktopPathsView({
      ...base,
      session: 'wayland',
      shortcutPath: 'command',
      pastePath: 'virtual-keyboard',
      ...fields,
    });
    expect(view.shortcut).toMatch(/you bind a command to your keys\. It toggles/);
    expect(view.bind?.how).toBe(how);
    expect(view.bind?.line ?? view.bind?.command).toBe(shown);
    expect(view.bind?.opensKeyboardSettings).toBe(opens);
  });

  it('a bound command toggles whatever the setting; elsewhere the setting holds', () => {
    const bound = { ...base, session: 'wayland', shortcutPath: 'command' } as const;
    expect(effectiveActivation('push-to-talk', bound)).toBe('toggle');
    expect(effectiveActivation('push-to-talk', { ...base, shortcutPath: 'portal' })).toBe('push-to-talk');
    expect(effectiveActivation('toggle', { ...base, shortcutPath: 'x11' })).toBe('toggle');
    expect(effectiveActivation('push-to-talk', null)).toBe('push-to-talk');
  });

  it('names what to do for Accessibility on each Wayland desktop, and leaves X11 as it was', () => {
    expect(waylandAccessibilityText({ ...base, session: 'x11' })).toBeNull();
    expect(accessibilityCanBeAsked({ ...base, session: 'x11' })).toBe(true);
    const gnome = { ...base, session: 'wayland', desktop: 'gnome', pastePath: 'remote-desktop' } as const;
    expect(waylandAccessibilityText(gnome)).toMatch(/Allow opens GNOME’s remote desktop dialog/);
    expect(accessibilityCanBeAsked(gnome)).toBe(true);
    const sway = { ...base, session: 'wayland', desktop: 'sway', pastePath: 'virtual-keyboard' } as const;
    expect(waylandAccessibilityText(sway)).toMatch(/Sway lets Vocira type Ctrl\+V itself: nothing to allow/);
    expect(accessibilityCanBeAsked(sway)).toBe(false);
    const none = { ...base, session: 'wayland', pastePath: 'clipboard' } as const;
    expect(waylandAccessibilityText(none)).toMatch(/Your desktop lets no app type into another/);
    expect(accessibilityCanBeAsked(none)).toBe(false);
  });
});
