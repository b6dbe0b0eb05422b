import { useEffect, useRef, useState } from 'preact/hooks';
import type { AppInfo } from '../../contract/records';
import { Button } from '../../controls/controls';
import { apiBaseOf } from './settingsText';

const SAVE_DELAY_MS = 500;

/** The cloud API base: saved 500 ms after the last change, when it differs from the stored one. */
export function ApiBaseField({
  appInfo,
  stored,
  onStore,
}: {
  appInfo: AppInfo;
  stored: string | null;
  onStore: (base: string | null) => void;
}) {
  const [text, setText] = useState(stored ?? '');
  const timer = useRef<number | undefined>(undefined);
  const latest = useRef({ stored, onStore });
  latest.current = { stored, onStore };
  useEffect(() => setText(stored ?? ''), [stored]);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const change = (next: string) => {
    setText(next);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => {
      const base = apiBaseOf(next);
      if (base !== latest.current.stored) latest.current.onStore(base);
    }, SAVE_DELAY_MS);
  };
  const fromEnv = appInfo.apiBaseFromEnv;
  return (
    <div class="setting-row setting-row-top">
      <div class="setting-text">
        <div class="setting-label">Vocira Cloud API</div>
        <div class="setting-description">
          Where sign-in, usage and streaming dictation go. Blank uses the default; the portal URL follows along.
        </div>
      </div>
      <div class="api-base">
        <div class="api-base-row">
          <input
            class="text-field mono-field"
            type="text"
            aria-label="Vocira Cloud API base URL"
            spellcheck={false}
            autocapitalize="off"
            autocorrect="off"
            placeholder={appInfo.defaultApiBase}
            disabled={fromEnv}
            value={fromEnv ? appInfo.apiBase : text}
            onInput={(event) => change(event.currentTarget.value)}
          />
          <Button variant="ghost" size="sm" disabled={fromEnv || text.trim() === ''} onClick={() => change('')}>
            Reset
          </Button>
        </div>
        <p class="api-base-caption">
          {fromEnv ? 'Pinned by VOCIRA_CLOUD_API_BASE.' : `Signing in and dictation go to ${appInfo.apiBase}.`}
        </p>
      </div>
    </div>
  );
}
