// The errors the core tells the user outside any command's reply: those that
// waited for the page (a file found damaged at start-up), then each
// "vocira://error" event. Shown one at a time, oldest first.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { commands } from '../contract/commands';
import { subscribe } from '../contract/events';

export interface UserErrors {
  current: string | null;
  dismiss: () => void;
}

export function useUserErrors(): UserErrors {
  const [queue, setQueue] = useState<string[]>([]);
  useEffect(() => {
    const add = (texts: unknown[]) => {
      const shown = texts.filter((text): text is string => typeof text === 'string');
      if (shown.length > 0) setQueue((queued) => [...queued, ...shown]);
    };
    // Listening first: the core sends events only once the waiting ones are taken.
    const unsubscribe = subscribe('error', (text) => add([text]));
    commands.takeUserErrors().then(add, () => {});
    return unsubscribe;
  }, []);
  const dismiss = useCallback(() => setQueue((queued) => queued.slice(1)), []);
  return { current: queue[0] ?? null, dismiss };
}
