import { createContext } from 'preact';
import { useContext, useEffect, useMemo, useState } from 'preact/hooks';
import { commands } from '../contract/commands';
import { subscribe } from '../contract/events';
import type { Settings } from '../contract/records';
import { SettingsStore, type SettingsSnapshot } from './settingsStore';

export interface SettingsSource extends SettingsSnapshot {
  update: (changes: Partial<Settings>) => Promise<void>;
  clearError: () => void;
  /** Resolves true once a load has answered with settings. */
  load: () => Promise<boolean>;
}

/** The settings source of one view; the main view shares it through context. */
export function useSettingsSource(): SettingsSource {
  const store = useMemo(() => new SettingsStore(commands), []);
  const [snapshot, setSnapshot] = useState<SettingsSnapshot>(store.current);
  useEffect(() => {
    const unwatch = store.watch(setSnapshot);
    const unsubscribe = subscribe('settings', (settings) => {
      if (typeof settings === 'object' && settings !== null) store.replace(settings);
    });
    void store.load();
    return () => {
      unwatch();
      unsubscribe();
    };
  }, [store]);
  return useMemo(
    () => ({
      ...snapshot,
      update: (changes: Partial<Settings>) => store.update(changes),
      clearError: () => store.clearError(),
      load: () => store.load(),
    }),
    [snapshot, store],
  );
}

export const SettingsContext = createContext<SettingsSource | null>(null);

export function useSettings(): SettingsSource {
  const source = useContext(SettingsContext);
  if (!source) throw new Error('useSettings outside the main view');
  return source;
}
