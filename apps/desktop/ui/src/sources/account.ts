import { useCallback, useEffect, useState } from 'preact/hooks';
import { commands } from '../contract/commands';
import { subscribe } from '../contract/events';
import type { Account } from '../contract/records';

/** The signed-in account; off (none, not loading) without the cloud flag. */
export function useAccountSource(cloudEnabled: boolean) {
  const [account, setAccount] = useState<Account | null>(null);
  const [loading, setLoading] = useState(cloudEnabled);
  useEffect(() => {
    if (!cloudEnabled) {
      setLoading(false);
      return () => {};
    }
    let live = true;
    setLoading(true);
    commands.getAccount().then(
      (next) => live && setAccount(next),
      () => {},
    ).finally(() => live && setLoading(false));
    const off = subscribe('account', (next) => setAccount(next));
    return () => {
      live = false;
      off();
    };
  }, [cloudEnabled]);
  const refresh = useCallback(async () => {
    try {
      setAccount(await commands.refreshAccount());
    } catch {
      // The account shown stays.
    }
  }, []);
  return { account, loading, refresh, setAccount };
}
