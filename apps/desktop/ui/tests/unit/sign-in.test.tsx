// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VociraBridge } from '../../src/bridge';
import type { Account, SignInPoll, SignInStart } from '../../src/contract/records';
import { pollIntervalMs, useSignIn } from '../../src/setup/signIn';

const ACCOUNT: Account = { email: 'ada@example.org' };
const START: SignInStart = { userCode: 'ABCD-EFGH', verificationUrl: 'https://vocira.invalid/device', expiresIn: 600, interval: 5 };

type PollReply = SignInPoll | { fail: string };

/** A bridge whose sign-in commands answer from the script and record when they were called. */
function fakeBridge(start: SignInStart | { fail: string }, polls: PollReply[]) {
  const t0 = Date.now();
  const calls: { command: string; at: number }[] = [];
  const bridge: VociraBridge = {
    label: 'main',
    invoke: async (command) => {
      calls.push({ command, at: Date.now() - t0 });
      if (command === 'account_sign_in_start') {
        if ('fail' in start) throw start.fail;
        return start;
      }
      if (command === 'account_sign_in_poll') {
        const reply = polls.shift() ?? { status: 'pending', account: null };
        if ('fail' in reply) throw reply.fail;
        return reply;
      }
      if (command === 'account_sign_in_cancel') return null;
      throw `Command ${command} not found`;
    },
    listen: async () => () => {},
    openUrl: async () => {},
    startDragging: () => {},
  };
  window.__VOCIRA__ = bridge;
  return {
    pollTimes: () => calls.filter((c) => c.command === 'account_sign_in_poll').map((c) => c.at),
    count: (command: string) => calls.filter((c) => c.command === command).length,
  };
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
const advance = async (ms: number) => {
  for (let left = ms; left > 0; left -= 500) {
    await act(() => {
      vi.advanceTimersByTime(Math.min(500, left));
    });
    await settle();
  }
};

let root: HTMLElement;
beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  vi.useRealTimers();
  delete window.__VOCIRA__;
});

function mountSignIn() {
  const accounts: Account[] = [];
  let latest!: ReturnType<typeof useSignIn>;
  function Probe() {
    latest = useSignIn((account) => accounts.push(account));
    return null;
  }
  act(() => render(<Probe />, root));
  return { flow: () => latest, accounts };
}

describe('pollIntervalMs', () => {
  it.each([
    [0, 2000],
    [1, 2000],
    [2, 2000],
    [5, 5000],
    [2.5, 2500],
    [-3, 2000],
    [Number.NaN, 2000],
    [Number.POSITIVE_INFINITY, 2000],
    [1e10, 2_147_483_647],
  ])('interval %d polls every %d ms', (interval, ms) => {
    expect(pollIntervalMs(interval)).toBe(ms);
  });
});

describe('the device-code sign-in', () => {
  const pending: SignInPoll = { status: 'pending', account: null };
  it.each<{ name: string; interval: number; polls: PollReply[]; wait: number; times: number[]; error: string | null; signedIn: boolean }>([
    {
      name: 'an interval of 0 polls every 2 s until done, then hands over the account',
      interval: 0,
      polls: [pending, pending, { status: 'done', account: ACCOUNT }],
      wait: 12_000,
      times: [2000, 4000, 6000],
      error: null,
      signedIn: true,
    },
    {
      name: 'an interval of 1 polls every 2 s',
      interval: 1,
      polls: [pending, { status: 'denied', account: null }],
      wait: 10_000,
      times: [2000, 4000],
      error: 'Request denied in the browser.',
      signedIn: false,
    },
    {
      // The core answers a slow_down from the server as pending: the pace stays.
      name: 'an interval of 5 polls every 5 s, through slowed-down answers',
      interval: 5,
      polls: [pending, pending, pending],
      wait: 15_000,
      times: [5000, 10_000, 15_000],
      error: null,
      signedIn: false,
    },
    {
      name: 'an expired code stops the polling',
      interval: 2,
      polls: [{ status: 'expired', account: null }],
      wait: 10_000,
      times: [2000],
      error: 'That code expired. Try again.',
      signedIn: false,
    },
    {
      name: 'done without an account reads as expired',
      interval: 2,
      polls: [{ status: 'done', account: null }],
      wait: 10_000,
      times: [2000],
      error: 'That code expired. Try again.',
      signedIn: false,
    },
    {
      name: 'a failed poll stops the polling with its text',
      interval: 2,
      polls: [pending, { fail: 'The sign-in service could not be reached.' }],
      wait: 10_000,
      times: [2000, 4000],
      error: 'The sign-in service could not be reached.',
      signedIn: false,
    },
    {
      name: 'an unusable interval polls every 2 s',
      interval: Number.NaN,
      polls: [pending, { status: 'denied', account: null }],
      wait: 10_000,
      times: [2000, 4000],
      error: 'Request denied in the browser.',
      signedIn: false,
    },
  ])('$name', async ({ interval, polls, wait, times, error, signedIn }) => {
    const bridge = fakeBridge({ ...START, interval }, polls);
    const { flow, accounts } = mountSignIn();
    await act(() => flow().start());
    expect(flow().busy).toBe(false);
    expect(flow().pending?.userCode).toBe('ABCD-EFGH');
    await advance(wait);
    expect(bridge.pollTimes()).toEqual(times);
    expect(flow().error).toBe(error);
    expect(accounts).toEqual(signedIn ? [ACCOUNT] : []);
    // A finished sign-in clears the code; a refused one keeps it on screen.
    expect(flow().pending === null).toBe(signedIn);
  });

  it('shows a refused start and never polls', async () => {
    const bridge = fakeBridge({ fail: 'Vocira Cloud is not part of this build.' }, []);
    const { flow } = mountSignIn();
    await act(() => flow().start());
    await advance(6000);
    expect(flow().error).toBe('Vocira Cloud is not part of this build.');
    expect(flow().pending).toBeNull();
    expect(flow().busy).toBe(false);
    expect(bridge.pollTimes()).toEqual([]);
  });

  it('cancel stops the polls at once, sends one cancel and ignores a poll already under way', async () => {
    let answerLate!: (poll: SignInPoll) => void;
    const bridge = fakeBridge(START, []);
    const invoke = window.__VOCIRA__!.invoke;
    window.__VOCIRA__!.invoke = (command, args) =>
      command === 'account_sign_in_poll' && bridge.pollTimes().length === 1
        ? invoke(command, args).then(() => new Promise((resolve) => (answerLate = resolve)))
        : invoke(command, args);
    const { flow, accounts } = mountSignIn();
    await act(() => flow().start());
    await advance(5000);
    await advance(5000);
    expect(bridge.pollTimes()).toEqual([5000, 10_000]);
    act(() => flow().cancel());
    await settle();
    expect(flow().pending).toBeNull();
    expect(flow().error).toBeNull();
    expect(bridge.count('account_sign_in_cancel')).toBe(1);
    await act(async () => answerLate({ status: 'done', account: ACCOUNT }));
    await advance(20_000);
    expect(bridge.pollTimes()).toEqual([5000, 10_000]);
    expect(accounts).toEqual([]);
  });

  it('a new start replaces the earlier polling instead of adding to it', async () => {
    const bridge = fakeBridge(START, []);
    const { flow } = mountSignIn();
    await act(() => flow().start());
    await advance(3000);
    await act(() => flow().start());
    await advance(10_000);
    expect(bridge.pollTimes()).toEqual([8000, 13_000]);
  });

  it('stops polling when the card goes away, without cancelling in the core', async () => {
    const bridge = fakeBridge(START, []);
    const { flow } = mountSignIn();
    await act(() => flow().start());
    await advance(5000);
    act(() => render(null, root));
    await advance(20_000);
    expect(bridge.pollTimes()).toEqual([5000]);
    expect(bridge.count('account_sign_in_cancel')).toBe(0);
  });
});
