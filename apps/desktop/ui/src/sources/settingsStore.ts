// The settings as the page shows them, with the optimistic update: a change
// is shown at once and undone when the core refuses it.
import type { Settings } from '../contract/records';
import { errorText } from '../bridge';

export interface SettingsSnapshot {
  settings: Settings | null;
  error: string | null;
}

export interface SettingsBackend {
  getSettings(): Promise<Settings>;
  setSettings(settings: Settings): Promise<Settings>;
}

export class SettingsStore {
  private snapshot: SettingsSnapshot = { settings: null, error: null };
  private readonly watchers = new Set<(s: SettingsSnapshot) => void>();

  constructor(private readonly backend: SettingsBackend) {}

  get current(): SettingsSnapshot {
    return this.snapshot;
  }

  watch(watcher: (s: SettingsSnapshot) => void): () => void {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  }

  /** Loads the settings; a failed load keeps what is shown. */
  async load(): Promise<boolean> {
    try {
      this.replace(await this.backend.getSettings());
      return true;
    } catch {
      return false;
    }
  }

  /** The settings event: the core's record replaces what is shown. */
  replace(settings: Settings): void {
    this.set({ ...this.snapshot, settings });
  }

  /**
   * Lays `changes` over the current settings, shows the result at once and
   * stores it. On refusal the previous settings come back, the error text is
   * kept for the toast and the promise rejects with it. Before the settings
   * have loaded nothing happens.
   */
  async update(changes: Partial<Settings>): Promise<void> {
    const before = this.snapshot.settings;
    if (!before) return;
    const next = { ...before, ...changes };
    this.set({ settings: next, error: null });
    try {
      this.replace(await this.backend.setSettings(next));
    } catch (error) {
      const text = errorText(error);
      this.set({ settings: before, error: text });
      throw text;
    }
  }

  clearError(): void {
    if (this.snapshot.error !== null) this.set({ ...this.snapshot, error: null });
  }

  private set(snapshot: SettingsSnapshot): void {
    this.snapshot = snapshot;
    for (const watcher of this.watchers) watcher(snapshot);
  }
}
