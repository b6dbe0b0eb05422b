import { describe, expect, it } from 'vitest';
import { candidateOfKey, isModifierCode, keyNameOfCode, shortcutProblem } from '../../src/shortcut/check';

const SHIFT = 'Shift is part of ordinary typing — add Alt, Ctrl or Super.';
const NO_MODIFIER = 'Add a modifier like Alt or Ctrl.';
const ONE_KEY = 'A shortcut can only end in one key.';
const ONE_MODIFIER = 'Hold one modifier on its own, or add a key.';
const FN = 'fn doesn’t reach Linux — use a right-side modifier on its own, like right Ctrl.';
const EMPTY = 'Press the key you want to dictate with.';

describe('shortcutProblem', () => {
  it.each([
    ['Alt+Space', null],
    ['Ctrl+Alt+Space', null],
    ['Shift+A', SHIFT],
    ['LeftShift+RightShift+A', SHIFT],
    ['Shift+F5', null],
    ['F5', null],
    ['f24', null],
    ['F25', NO_MODIFIER],
    ['F0', NO_MODIFIER],
    ['fn', null],
    ['RightCmd', null],
    ['rightoption', null],
    ['FN+Space', null],
    ['fn+Ctrl+A', FN],
    ['Ctrl+Alt', ONE_MODIFIER],
    ['A+B', ONE_KEY],
    ['Ctrl+A+B', ONE_KEY],
    ['', EMPTY],
    [' + + ', EMPTY],
    ['A', NO_MODIFIER],
    ['Space', NO_MODIFIER],
    [' Ctrl + K ', null],
    ['Opt+Space', null],
    ['Super+Space', null],
    ['Shift+Ctrl+A', null],
    ['LeftFoo+A', ONE_KEY],
  ])('%j → %j', (shortcut, problem) => {
    expect(shortcutProblem(shortcut)).toBe(problem);
  });
});

describe('page key fall-back', () => {
  it.each([
    ['Space', 'Space'],
    ['PageDown', 'PageDown'],
    ['Backquote', '`'],
    ['Backslash', '\\'],
    ['ArrowLeft', 'Left'],
    ['KeyK', 'K'],
    ['Digit7', '7'],
    ['F12', 'F12'],
    ['F24', 'F24'],
    ['F25', null],
    ['NumpadEnter', null],
    ['IntlBackslash', null],
  ])('code %s names %j', (code, name) => {
    expect(keyNameOfCode(code)).toBe(name);
  });

  it('orders held modifiers Ctrl, Alt, Shift, Super before the key', () => {
    const all = { code: 'Space', ctrlKey: true, altKey: true, shiftKey: true, metaKey: true };
    expect(candidateOfKey(all)).toBe('Ctrl+Alt+Shift+Super+Space');
    expect(candidateOfKey({ ...all, ctrlKey: false, shiftKey: false, metaKey: false })).toBe('Alt+Space');
    expect(candidateOfKey({ ...all, code: 'NumpadAdd' })).toBeNull();
  });

  it.each(['ShiftLeft', 'AltRight', 'MetaLeft', 'CapsLock', 'Fn'])('%s alone is a modifier', (code) => {
    expect(isModifierCode(code)).toBe(true);
  });
});
