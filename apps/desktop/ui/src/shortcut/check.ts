// The shortcut grammar as the recorder checks it before asking the core to
// store a candidate; the core checks again when it registers the shortcut.

const MODIFIERS = new Set([
  'fn',
  'ctrl',
  'control',
  'alt',
  'option',
  'opt',
  'shift',
  'super',
  'cmd',
  'command',
  'meta',
]);

/** The modifier word of a part with its side dropped, or null for a key. */
function modifierOf(part: string): string | null {
  const lower = part.toLowerCase();
  const bare = lower.replace(/^(left|right)/, '');
  if (MODIFIERS.has(bare)) return bare;
  return MODIFIERS.has(lower) ? lower : null;
}

/** null when the shortcut is valid, else the text telling the user why not. */
export function shortcutProblem(shortcut: string): string | null {
  const parts = shortcut
    .split('+')
    .map((part) => part.trim())
    .filter((part) => part !== '');
  if (parts.length === 0) return 'Press the key you want to dictate with.';
  const modifiers: string[] = [];
  let key: string | null = null;
  for (const part of parts) {
    const modifier = modifierOf(part);
    if (modifier) modifiers.push(modifier);
    else if (key === null) key = part;
    else return 'A shortcut can only end in one key.';
  }
  if (key === null) return modifiers.length === 1 ? null : 'Hold one modifier on its own, or add a key.';
  if (modifiers.includes('fn'))
    return modifiers.length > 1
      ? 'fn doesn’t reach Linux — use a right-side modifier on its own, like right Ctrl.'
      : null;
  if (/^f([1-9]|1[0-9]|2[0-4])$/i.test(key)) return null;
  if (modifiers.length > 0 && modifiers.every((m) => m === 'shift')) {
    return 'Shift is part of ordinary typing — add Alt, Ctrl or Super.';
  }
  if (modifiers.length === 0) return 'Add a modifier like Alt or Ctrl.';
  return null;
}

const CODE_NAMES: Record<string, string> = {
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
};
const OWN_NAMES = new Set(['Space', 'Enter', 'Home', 'End', 'PageUp', 'PageDown', 'Insert', 'Delete', 'Backspace']);
const MODIFIER_CODES = new Set([
  'ShiftLeft',
  'ShiftRight',
  'ControlLeft',
  'ControlRight',
  'AltLeft',
  'AltRight',
  'MetaLeft',
  'MetaRight',
  'CapsLock',
  'Fn',
  'FnLock',
]);

export const isModifierCode = (code: string) => MODIFIER_CODES.has(code);

/** The key name of a page key code, or null for keys the grammar has no name for. */
export function keyNameOfCode(code: string): string | null {
  if (OWN_NAMES.has(code)) return code;
  if (CODE_NAMES[code]) return CODE_NAMES[code]!;
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  return null;
}

/** The candidate of a page key press: held modifiers in a fixed order, then the key. */
export function candidateOfKey(event: {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}): string | null {
  const key = keyNameOfCode(event.code);
  if (key === null) return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (event.metaKey) parts.push('Super');
  parts.push(key);
  return parts.join('+');
}
