import { useEffect } from 'preact/hooks';
import { commands } from '../contract/commands';
import type { Permissions } from '../contract/records';
import { useSource } from './useSource';

/** Permissions are not pushed: they are asked again on an interval and on focus. */
export function usePermissionSource(intervalMs = 1500) {
  const source = useSource<Permissions | null>(commands.getPermissions, null);
  const { refresh } = source;
  useEffect(() => {
    const timer = setInterval(() => void refresh(), intervalMs);
    const onFocus = () => void refresh();
    window.addEventListener('focus', onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, [intervalMs, refresh]);
  return source;
}
