import { useCallback, useEffect, useState } from 'preact/hooks';
import { commands } from '../contract/commands';
import { subscribe } from '../contract/events';
import type { UpdateStatus } from '../contract/records';
import { useSource } from './useSource';

export function useUpdateSource() {
  const source = useSource<UpdateStatus | null>(commands.getUpdateStatus, null);
  const [checking, setChecking] = useState(false);
  const { refresh } = source;
  useEffect(
    () =>
      subscribe('updateCycleFinished', () => {
        setChecking(false);
        void refresh();
      }),
    [refresh],
  );
  const check = useCallback(async () => {
    setChecking(true);
    try {
      await commands.checkForUpdates();
    } catch (error) {
      setChecking(false);
      throw error;
    }
  }, []);
  const setAutomatic = useCallback(
    async (enabled: boolean) => {
      await commands.setAutomaticUpdates(enabled);
      await refresh();
    },
    [refresh],
  );
  return { status: source.value, checking, check, setAutomatic };
}
