import { describe, expect, it } from 'vitest';
import { BAR_COUNT, BAR_START, barScale, barTarget, stepBars } from '../../src/overlay/levelBars';
import { CUES, CuePlayer, cueForPhaseChange } from '../../src/overlay/sounds';

describe('level bars', () => {
  it('sit near the floor when silent and rise most in the centre at full level', () => {
    const silent = new Array(BAR_COUNT).fill(BAR_START);
    const loud = new Array(BAR_COUNT).fill(BAR_START);
    for (let frame = 1; frame <= 60; frame++) {
      stepBars(silent, frame * 0.12, 0);
      stepBars(loud, frame * 0.12, 1);
    }
    silent.forEach((v) => expect(v).toBeCloseTo(0.12, 2));
    expect(Math.max(...loud)).toBeLessThanOrEqual(1.12);
    // The centre bar's weight is 1, the edge bars' 0.
    expect(barTarget(4, 0, 1)).toBeGreaterThan(barTarget(0, 0, 1));
  });

  it('rise by 55 % of the gap and fall by 18 %', () => {
    const t = 0.12;
    const rising = [0];
    stepBars(rising, t, 1);
    expect(rising[0]).toBeCloseTo(barTarget(0, t, 1) * 0.55, 10);
    const falling = [1];
    stepBars(falling, t, 0);
    expect(falling[0]).toBeCloseTo(1 + (0.12 - 1) * 0.18, 10);
  });

  it.each([
    [0, 0.1],
    [0.5, 0.5],
    [1.4, 1],
  ])('scale of %d is %d', (value, scale) => expect(barScale(value)).toBe(scale));
});

describe('cueForPhaseChange', () => {
  it.each([
    ['idle', 'listening', 'start'],
    ['error', 'listening', 'start'],
    ['listening', 'listening', null],
    ['listening', 'transcribing', 'stop'],
    ['idle', 'transcribing', null],
    ['listening', 'idle', null],
    ['listening', 'error', 'error'],
    ['transcribing', 'error', 'error'],
    ['error', 'error', null],
    ['transcribing', 'pasting', null],
    ['pasting', 'done', null],
  ])('%s → %s', (from, to, cue) => expect(cueForPhaseChange(from, to)).toBe(cue));
});

/** Records what a cue asks of the audio context. */
function fakeContext(state: AudioContextState = 'running') {
  const log: string[] = [];
  const param = (name: string) => ({
    setValueAtTime: (v: number, t: number) => log.push(`${name} set ${v} @${t.toFixed(3)}`),
    linearRampToValueAtTime: (v: number, t: number) => log.push(`${name} linear ${v} @${t.toFixed(3)}`),
    exponentialRampToValueAtTime: (v: number, t: number) => log.push(`${name} exp ${v} @${t.toFixed(3)}`),
  });
  const context = {
    state,
    currentTime: 10,
    destination: {},
    resume: async () => void log.push('resume'),
    createOscillator: () => {
      const osc = {
        type: '',
        frequency: param('freq'),
        connect: () => {},
        start: (t: number) => log.push(`start ${osc.type} @${t.toFixed(3)}`),
        stop: (t: number) => log.push(`stop @${t.toFixed(3)}`),
      };
      return osc;
    },
    createGain: () => ({ gain: param('gain'), connect: () => {} }),
  };
  return { context: context as unknown as AudioContext, log };
}

describe('CuePlayer', () => {
  it('schedules each tone with a 12 ms rise, an exponential fall and a 20 ms tail', () => {
    const { context, log } = fakeContext();
    new CuePlayer(() => context).play('start');
    expect(log).toEqual([
      'freq set 660 @10.000',
      'gain set 0 @10.000',
      'gain linear 0.05 @10.012',
      'gain exp 0.0001 @10.090',
      'start sine @10.000',
      'stop @10.110',
      'freq set 880 @10.070',
      'gain set 0 @10.070',
      'gain linear 0.05 @10.082',
      'gain exp 0.0001 @10.190',
      'start sine @10.070',
      'stop @10.210',
    ]);
  });

  it('uses the peaks of the quieter cues', () => {
    const { context, log } = fakeContext();
    const player = new CuePlayer(() => context);
    player.play('error');
    player.play('notice');
    const peaks = log.filter((l) => l.startsWith('gain linear')).map((l) => Number(l.split(' ')[2]));
    expect(peaks).toEqual([0.04, 0.045, 0.038]);
    expect(CUES.notice.map((t) => t.frequency)).toEqual([523.25, 783.99]);
  });

  it('makes one context, resumes it when suspended, and is silent without audio', () => {
    const { context, log } = fakeContext('suspended');
    let made = 0;
    const player = new CuePlayer(() => {
      made++;
      return context;
    });
    player.play('stop');
    player.play('stop');
    expect(made).toBe(1);
    expect(log.filter((l) => l === 'resume')).toHaveLength(2);

    let attempts = 0;
    const silent = new CuePlayer(() => {
      attempts++;
      throw new Error('no audio output');
    });
    expect(() => {
      silent.play('start');
      silent.play('error');
    }).not.toThrow();
    expect(attempts).toBe(1);
  });
});
