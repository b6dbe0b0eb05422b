import { describe, expect, it } from 'vitest';
import type { DeviceChange, StateEvent } from '../../src/contract/records';
import { isNewPill, partialTail, pillFor, splitMessage, statsLine } from '../../src/overlay/pill';

const state = (phase: StateEvent['phase'], extra: Partial<StateEvent> = {}): StateEvent => ({
  phase,
  message: null,
  text: null,
  stats: null,
  ...extra,
});

describe('partialTail', () => {
  const a46 = 'a'.repeat(46);
  it.each([
    ['', ''],
    ['  hello \n\t world  ', 'hello world'],
    [a46, a46],
    ['b' + a46, '…' + a46],
    [`  ${a46}  `, a46],
    [`x   ${'y'.repeat(45)}`, `… ${'y'.repeat(45)}`],
  ])('%j', (text, tail) => expect(partialTail(text)).toBe(tail));

  it('counts characters, not UTF-16 units', () => {
    const emoji = '🎙'.repeat(46);
    expect(partialTail(emoji)).toBe(emoji);
    expect(partialTail('x' + emoji)).toBe('…' + emoji);
  });
});

describe('splitMessage', () => {
  it.each([
    [
      'Copied to clipboard. Grant Accessibility to paste automatically.',
      'Copied to clipboard.',
      'Grant Accessibility to paste automatically.',
    ],
    ['No microphone found.', 'No microphone found.', null],
    ['Version 2.5 failed', 'Version 2.5 failed', null],
    ['One. Two. Three.', 'One.', 'Two. Three.'],
    [null, 'Something went wrong', null],
    ['', 'Something went wrong', null],
  ])('%j', (message, main, detail) => expect(splitMessage(message)).toEqual({ main, detail }));
});

describe('statsLine', () => {
  it.each([
    [{ words: 1, audioMs: 1500 }, '1 word · 1.5 s'],
    [{ words: 0, audioMs: 800 }, '0 words · 800 ms'],
    [{ words: 2, audioMs: 60_000 }, '2 words · 1m 0s'],
    [{ words: 12, audioMs: 6_000 }, '12 words · 6.0 s · 120 wpm'],
  ])('%j', (stats, line) => expect(statsLine(stats)).toBe(line));
});

describe('pillFor', () => {
  const notice: DeviceChange = { device: 'USB Mic', reason: 'connected' };

  it('draws nothing while idle without a notice, the notice while idle', () => {
    expect(pillFor(state('idle'), '', null)).toBeNull();
    expect(pillFor(state('idle'), '', notice)?.kind).toBe('notice');
  });

  it('keeps a notice waiting while a dictation runs', () => {
    expect(pillFor(state('listening'), '', notice)?.kind).toBe('phase');
  });

  it('listening shows the bars until there is partial text', () => {
    expect(pillFor(state('listening'), '', null)).toMatchObject({ lead: { kind: 'live-dot' }, main: { kind: 'level-bars' } });
    expect(pillFor(state('listening'), ' hi  there ', null)?.main).toEqual({ kind: 'text', text: 'hi there' });
  });

  it.each([
    ['transcribing', 'Loading model', 'words', 'Loading model'],
    ['transcribing', null, 'so far', 'so far'],
    ['transcribing', null, '', 'Transcribing…'],
    ['pasting', null, '', 'Pasting…'],
    ['pasting', '', '  ', 'Pasting…'],
  ] as const)('%s with message %j and partial %j says %j', (phase, message, partial, text) => {
    const pill = pillFor(state(phase, { message }), partial, null)!;
    expect(pill).toMatchObject({ tone: 'neutral', lead: { kind: 'pulse-dots' }, main: { kind: 'text', text } });
  });

  it('done shows the text and the statistics', () => {
    const pill = pillFor(state('done', { text: 'Hello.', stats: { words: 1, audioMs: 1500 } }), '', null)!;
    expect(pill).toMatchObject({ tone: 'good', lead: { kind: 'check' }, main: { text: 'Hello.' }, detail: '1 word · 1.5 s' });
    expect(pillFor(state('done', { text: 'Hi' }), '', null)!.detail).toBeNull();
  });

  it('errors and unknown phases are bad and open their detail at once', () => {
    for (const phase of ['error', 'weird'] as StateEvent['phase'][]) {
      const pill = pillFor(state(phase, { message: 'A. B' }), '', null)!;
      expect(pill).toMatchObject({ tone: 'bad', main: { text: 'A.' }, detail: 'B', immediate: true });
    }
  });

  it.each([
    ['airpods', 'warn', 'waveformBold', 'Now on ', true],
    ['unavailable', 'neutral', 'microphoneSlash', 'Microphone unplugged — now using ', false],
    ['restored', 'good', 'microphone', 'Back on ', false],
    ['connected', 'good', 'microphone', 'Switched to ', false],
    ['something-new', 'good', 'microphone', 'Switched to ', false],
  ])('notice %s', (reason, tone, icon, lead, hasDetail) => {
    const pill = pillFor(state('idle'), '', { device: '<b>Desk</b>', reason })!;
    expect(pill).toMatchObject({ tone, lead: { kind: 'icon', icon }, main: { kind: 'notice', lead, device: '<b>Desk</b>' } });
    expect(pill.detail !== null).toBe(hasDetail);
  });
});

describe('isNewPill', () => {
  const at = (phase: StateEvent['phase'], notice: DeviceChange | null = null) => ({
    phase,
    pill: pillFor(state(phase), '', notice),
  });
  const notice: DeviceChange = { device: 'Mic', reason: 'restored' };

  it.each([
    ['starts drawing', at('idle'), at('listening'), true],
    ['leaves listening', at('listening'), at('transcribing'), true],
    ['between later phases', at('transcribing'), at('pasting'), false],
    ['pasting to done', at('pasting'), at('done'), false],
    ['done to error', at('done'), at('error'), false],
    ['error to listening', at('error'), at('listening'), true],
    ['notice to phase', at('idle', notice), at('listening', notice), true],
    ['phase to notice', at('done', notice), at('idle', notice), true],
    ['notice replaced', at('idle', notice), at('idle', { device: 'Other', reason: 'airpods' }), false],
    ['stops drawing', at('done'), at('idle'), false],
  ])('%s', (_name, before, after, fresh) => expect(isNewPill(before, after)).toBe(fresh));
});
