import { useCallback, useState } from 'preact/hooks';
import { commands } from '../contract/commands';
import type { WisprImportStatus } from '../contract/records';
import { useSource } from './useSource';

/**
 * The offer to import the other dictation application's dictionary. The
 * import and the dismissal reply new settings, which also arrive as the
 * settings event (and reload this status).
 */
export function useImportStatusSource() {
  const { value: status, set, refresh } = useSource<WisprImportStatus | null>(commands.wisprImportStatus, null, {
    reloadOn: ['settings'],
  });
  const [busy, setBusy] = useState(false);
  const importDictionary = useCallback(async () => {
    setBusy(true);
    try {
      await commands.importWisprDictionary();
    } finally {
      setBusy(false);
      await refresh();
    }
  }, [refresh]);
  const dismiss = useCallback(async () => {
    if (status) set({ ...status, dismissed: true });
    try {
      await commands.dismissWisprDictionary();
    } finally {
      await refresh();
    }
  }, [status, set, refresh]);
  return { status, busy, importDictionary, dismiss };
}
