import { describe, expect, it } from 'vitest';
import { apiBaseOf, lastCheckText, microphoneView } from '../../src/screens/settings/settingsText';

describe('microphoneView', () => {
  it.each([
    {
      name: 'chosen device unplugged',
      devices: ['Built-in'],
      chosen: 'USB Mic',
      value: 'USB Mic',
      last: 'USB Mic (not connected)',
      description: 'USB Mic is not connected — Vocira is using the system default until it is back.',
    },
    {
      name: 'chosen headset',
      devices: ['Built-in', 'Beats Flex'],
      chosen: 'Beats Flex',
      value: 'Beats Flex',
      last: 'Beats Flex',
      description: 'AirPods aren’t great for dictation — the mic drops to call quality, and the first word can cut off.',
    },
    {
      name: 'another chosen device',
      devices: ['Built-in', 'USB Mic'],
      chosen: 'USB Mic',
      value: 'USB Mic',
      last: 'USB Mic',
      description: 'Vocira stays on this one, whatever else you plug in.',
    },
    {
      name: 'headset skipped',
      devices: ['My AirPods Pro', 'Built-in'],
      chosen: null,
      value: '',
      last: 'Built-in',
      description: 'Vocira follows Linux, but skips AirPods — pick them above if you want them anyway.',
    },
    {
      name: 'plain default',
      devices: ['Built-in'],
      chosen: null,
      value: '',
      last: 'Built-in',
      description: 'Vocira follows whichever microphone Linux is using.',
    },
  ])('$name', ({ devices, chosen, value, last, description }) => {
    const view = microphoneView(devices, chosen);
    expect(view.value).toBe(value);
    expect(view.options.at(-1)!.label).toBe(last);
    expect(view.description).toBe(description);
  });

  it.each([
    [['My AirPods Pro', 'Built-in'], 'System default (Built-in)'],
    [['AirPods'], 'System default (AirPods)'],
    [[], 'System default'],
  ])('default option of %j reads %s', (devices, label) => {
    expect(microphoneView(devices, null).options[0]).toEqual({ value: '', label });
  });
});

describe('lastCheckText', () => {
  const now = Date.UTC(2026, 2, 10, 12);
  it.each([
    [null, 'Not checked yet.'],
    [now - 29_000, 'Checked just now.'],
    [now - 60_000, 'Checked 1 minute ago.'],
    [now - 59 * 60_000, 'Checked 59 minutes ago.'],
    [now - 89 * 60_000, 'Checked 1 hour ago.'],
    [now - 90 * 60_000, 'Checked 2 hours ago.'],
    [now - 23 * 3_600_000, 'Checked 23 hours ago.'],
    [now - 24 * 3_600_000, 'Checked on 3/9/26.'],
  ])('%j → %s', (at, text) => {
    expect(lastCheckText(at, now, 'en-US')).toBe(text);
  });
});

describe('apiBaseOf', () => {
  it.each([
    ['  http://localhost:8787  ', 'http://localhost:8787'],
    ['', null],
    ['   ', null],
  ])('%j → %j', (text, base) => expect(apiBaseOf(text)).toBe(base));
});
