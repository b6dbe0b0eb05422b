import { describe, expect, it } from 'vitest';
import { keycapLabels } from '../../src/keycaps';
import { isSettingsShortcut, phaseDot, phaseLabel, sectionFromNavigate, shownSection } from '../../src/main/navigation';

describe('keycapLabels', () => {
  it.each([
    ['Ctrl+Alt+Space', ['Ctrl', 'Alt', 'Space']],
    ['RightCmd+Space', ['Super right', 'Space']],
    ['leftoption', ['Alt left']],
    ['Alt+KeyK', ['Alt', 'K']],
    ['CmdOrCtrl+Digit5', ['Ctrl', '5']],
    ['fn', ['Fn']],
    ['Shift+F5', ['Shift', 'F5']],
    ['Super+Escape', ['Super', 'Esc']],
    ['ctrl+a', ['Ctrl', 'A']],
    [' Alt + + Return ', ['Alt', '↩']],
    ['Meta+PageUp', ['Super', 'PageUp']],
    ['', []],
  ])('%j', (shortcut, labels) => expect(keycapLabels(shortcut)).toEqual(labels));
});

describe('navigation', () => {
  it.each([
    ['home', 'dictation'],
    ['dictation', 'dictation'],
    ['meetings', 'meetings'],
    ['dictionary', 'dictionary'],
    ['insights', 'insights'],
    ['settings', 'settings'],
    ['Settings', null],
    ['', null],
    [null, null],
    [3, null],
  ])('navigate %j goes to %j', (payload, section) => expect(sectionFromNavigate(payload)).toBe(section));

  it('shows dictation for meetings only while meetings are off', () => {
    expect(shownSection('meetings', false)).toBe('dictation');
    expect(shownSection('meetings', true)).toBe('meetings');
    expect(shownSection('insights', false)).toBe('insights');
  });

  it.each([
    ['idle', 'Ready', 'accent'],
    ['listening', 'Listening', 'live'],
    ['transcribing', 'Transcribing', 'warn'],
    ['pasting', 'Pasting', 'warn'],
    ['done', 'Done', 'warn'],
    ['error', 'Error', 'danger'],
    ['unknown', 'Ready', 'warn'],
  ])('phase %s is labelled %s with a %s dot', (phase, label, dot) => {
    expect(phaseLabel(phase)).toBe(label);
    expect(phaseDot(phase)).toBe(dot);
  });

  it.each([
    [{ key: ',', ctrlKey: true, metaKey: false }, true],
    [{ key: ',', ctrlKey: false, metaKey: true }, true],
    [{ key: ',', ctrlKey: false, metaKey: false }, false],
    [{ key: '.', ctrlKey: true, metaKey: false }, false],
  ])('%j opens settings: %s', (event, opens) => expect(isSettingsShortcut(event)).toBe(opens));
});
