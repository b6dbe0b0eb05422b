// How a shortcut text is shown as keys, named as Linux desktops name them.

const SYMBOLS: Record<string, string> = {
  fn: 'Fn',
  ctrl: 'Ctrl',
  control: 'Ctrl',
  alt: 'Alt',
  option: 'Alt',
  shift: 'Shift',
  super: 'Super',
  cmd: 'Super',
  command: 'Super',
  meta: 'Super',
  cmdorctrl: 'Ctrl',
  commandorcontrol: 'Ctrl',
};

const KEY_NAMES: Record<string, string> = {
  space: 'Space',
  enter: '↩',
  return: '↩',
  escape: 'Esc',
  backspace: '⌫',
  delete: '⌦',
  tab: '⇥',
  up: '↑',
  down: '↓',
  left: '←',
  right: '→',
  capslock: '⇪',
};

function keyLabel(part: string): string {
  const lower = part.toLowerCase();
  const symbol = SYMBOLS[lower];
  if (symbol) return symbol;
  const sided = /^(left|right)(.+)$/.exec(lower);
  if (sided && SYMBOLS[sided[2]!]) return `${SYMBOLS[sided[2]!]} ${sided[1]}`;
  const name = KEY_NAMES[lower];
  if (name) return name;
  if (lower.length === 4 && lower.startsWith('key')) return lower.slice(3).toUpperCase();
  if (lower.length === 6 && lower.startsWith('digit')) return lower.slice(5);
  return part.length === 1 ? part.toUpperCase() : part;
}

/** The keys of a shortcut text such as "Ctrl+Alt+Space", one label each. */
export function keycapLabels(shortcut: string): string[] {
  return shortcut
    .split('+')
    .map((part) => part.trim())
    .filter((part) => part !== '')
    .map(keyLabel);
}
