// Where usage events go: both values are build settings
// (VITE_VOCIRA_ANALYTICS_HOST, VITE_VOCIRA_ANALYTICS_KEY) with no default.
// Without both, the client is never started and nothing is sent.

export interface AnalyticsConfig {
  /** Origin of the ingestion endpoint, such as https://e.example.org. */
  host: string;
  key: string;
}

/** The build's configuration, or null when analytics is not configured or the values are unusable. */
export function analyticsConfig(host: string | undefined, key: string | undefined): AnalyticsConfig | null {
  if (!host || !key) return null;
  try {
    const url = new URL(host);
    if (url.protocol !== 'https:' && !(url.protocol === 'http:' && url.hostname === '127.0.0.1')) return null;
    return { host: url.origin, key };
  } catch {
    return null;
  }
}

export const BUILD_CONFIG = analyticsConfig(
  import.meta.env.VITE_VOCIRA_ANALYTICS_HOST as string | undefined,
  import.meta.env.VITE_VOCIRA_ANALYTICS_KEY as string | undefined,
);
