import { describe, expect, it } from 'vitest';
import type { ModelProgress } from '../../src/contract/records';
import { applyProgressEvent, progressPercent } from '../../src/sources/progress';

const event = (extra: Partial<ModelProgress>): ModelProgress => ({
  model: 'small',
  downloaded: 0,
  total: 0,
  done: false,
  error: null,
  cancelled: false,
  ...extra,
});

describe('applyProgressEvent', () => {
  const running = { small: { downloaded: 10, total: 100, error: null }, speakers: { downloaded: 1, total: 2, error: null } };

  it('tracks a running download without reloading', () => {
    const step = applyProgressEvent(running, event({ downloaded: 50, total: 100 }));
    expect(step).toEqual({
      map: { ...running, small: { downloaded: 50, total: 100, error: null } },
      reload: false,
      dropLater: null,
    });
  });

  it('reloads on success and drops the full bar later', () => {
    const step = applyProgressEvent(running, event({ downloaded: 100, total: 100, done: true }));
    expect(step.reload).toBe(true);
    expect(step.map.small).toEqual({ downloaded: 100, total: 100, error: null });
    expect(step.dropLater).toBe(step.map.small);
  });

  it('keeps a failure with its text', () => {
    const step = applyProgressEvent(running, event({ downloaded: 30, total: 100, done: true, error: 'checksum mismatch' }));
    expect(step).toMatchObject({ reload: true, dropLater: null, map: { small: { error: 'checksum mismatch' } } });
  });

  it('drops a cancelled download at once and reloads', () => {
    const step = applyProgressEvent(running, event({ done: true, cancelled: true }));
    expect(step).toEqual({ map: { speakers: running.speakers }, reload: true, dropLater: null });
    expect(applyProgressEvent({}, event({ model: 'best', cancelled: true, done: true })).map).toEqual({});
  });
});

describe('progressPercent', () => {
  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [100, 100, 100],
    [150, 100, 100],
  ])('%d of %d is %d %%', (downloaded, total, percent) =>
    expect(progressPercent({ downloaded, total, error: null })).toBe(percent),
  );
});
