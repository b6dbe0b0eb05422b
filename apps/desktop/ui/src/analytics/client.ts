// A minimal usage-analytics client: explicit events only, no automatic
// capture, no remote configuration. The anonymous device id lives in the
// page's local storage.
import type { AnalyticsConfig } from './config';

export type EventProperties = Record<string, string | number | boolean>;

const ID_KEY = 'vocira.analytics.id';

interface ClientState {
  config: AnalyticsConfig;
  optedIn: boolean;
  deviceId: string;
}

let client: ClientState | null = null;

function deviceId(): string {
  try {
    const known = localStorage.getItem(ID_KEY);
    if (known) return known;
    const id = crypto.randomUUID();
    localStorage.setItem(ID_KEY, id);
    return id;
  } catch {
    return crypto.randomUUID();
  }
}

/** Starts the client once per page; a null configuration leaves it off for good. */
export function startAnalytics(config: AnalyticsConfig | null, enabled: boolean): void {
  if (client || !config) return;
  client = { config, optedIn: enabled, deviceId: deviceId() };
}

export function setAnalyticsEnabled(enabled: boolean): void {
  if (client) client.optedIn = enabled;
}

/** Sends one event; does nothing before the start or while opted out. */
export function track(event: string, properties: EventProperties = {}): void {
  if (!client || !client.optedIn) return;
  const body = JSON.stringify({
    api_key: client.config.key,
    event,
    distinct_id: client.deviceId,
    properties,
    timestamp: new Date().toISOString(),
  });
  // Delivery is best effort: failures are neither retried nor reported.
  fetch(`${client.config.host}/capture/`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body,
    keepalive: true,
    credentials: 'omit',
  }).catch(() => {});
}
