// The device-code sign-in: start, poll at the server's interval (never
// faster than every 2 s), cancel. Polling stops when the owner goes away.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../bridge';
import { commands } from '../contract/commands';
import type { Account, SignInPoll, SignInStart } from '../contract/records';

// The longest delay a browser timer keeps; longer ones fire at once.
const LONGEST_TIMER_MS = 2_147_483_647;

/** The poll period for the server's `interval` (seconds); an unusable value polls every 2 s. */
export function pollIntervalMs(interval: number): number {
  if (!Number.isFinite(interval)) return 2000;
  return Math.min(Math.max(2, interval) * 1000, LONGEST_TIMER_MS);
}

/** The error text of a finished poll, or null while pending or on success. */
export function pollOutcome(poll: SignInPoll): { account: Account | null; error: string | null } {
  if (poll.status === 'done' && poll.account) return { account: poll.account, error: null };
  if (poll.status === 'denied') return { account: null, error: 'Request denied in the browser.' };
  return { account: null, error: 'That code expired. Try again.' };
}

export function useSignIn(onAccount: (account: Account) => void) {
  const [pending, setPending] = useState<SignInStart | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // Polling runs: the card waits for the browser rather than offering a new code.
  const [waiting, setWaiting] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  const owner = useRef(onAccount);
  owner.current = onAccount;

  const stop = useCallback(() => {
    window.clearInterval(timer.current);
    timer.current = undefined;
    setWaiting(false);
  }, []);
  useEffect(() => stop, [stop]);

  const start = useCallback(async () => {
    setBusy(true);
    setError(null);
    try {
      const started = await commands.accountSignInStart();
      setPending(started);
      stop();
      const id = window.setInterval(() => {
        commands.accountSignInPoll().then(
          (poll) => {
            if (timer.current !== id || poll.status === 'pending') return;
            stop();
            const outcome = pollOutcome(poll);
            if (outcome.account) {
              setPending(null);
              owner.current(outcome.account);
            } else {
              setError(outcome.error);
            }
          },
          (reason: unknown) => {
            if (timer.current !== id) return;
            stop();
            setError(errorText(reason));
          },
        );
      }, pollIntervalMs(started.interval));
      timer.current = id;
      setWaiting(true);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  }, [stop]);

  const cancel = useCallback(() => {
    stop();
    setPending(null);
    setError(null);
    commands.accountSignInCancel().catch(() => {});
  }, [stop]);

  return { pending, error, busy, waiting, start, cancel };
}
