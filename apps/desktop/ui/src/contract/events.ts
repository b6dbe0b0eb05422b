// The events the page listens to, and a subscription that can be undone at
// once, before the shell has confirmed it.
import { listen } from '../bridge';
import type {
  Account,
  DeviceChange,
  MeetingState,
  ModelProgress,
  Settings,
  StateEvent,
} from './records';

export interface EventPayloads {
  state: StateEvent;
  level: number | null;
  modelProgress: ModelProgress;
  settings: Settings;
  history: null;
  activity: null;
  navigate: string;
  partial: string;
  account: Account | null;
  deviceChanged: DeviceChange;
  devices: string[];
  hotkeyCaptured: string;
  meeting: MeetingState;
  meetings: null;
  error: string;
  updateCycleFinished: unknown;
}

export type EventKey = keyof EventPayloads;

export const EVENT_NAMES: Record<EventKey, string> = {
  state: 'vocira://state',
  level: 'vocira://level',
  modelProgress: 'vocira://model-progress',
  settings: 'vocira://settings',
  history: 'vocira://history',
  activity: 'vocira://activity',
  navigate: 'vocira://navigate',
  partial: 'vocira://partial',
  account: 'vocira://account',
  deviceChanged: 'vocira://device-changed',
  devices: 'vocira://devices',
  hotkeyCaptured: 'vocira://hotkey-captured',
  meeting: 'vocira://meeting',
  meetings: 'vocira://meetings',
  error: 'vocira://error',
  // The desktop shell sends this when an update check has ended.
  updateCycleFinished: 'vocira://update-cycle-finished',
};

/**
 * Calls `handler` with each payload of the event until the returned function
 * is called. Unsubscribing works at once: no handler runs afterwards, and a
 * registration that the shell confirms later is undone as soon as it lands.
 */
export function subscribe<K extends EventKey>(
  key: K,
  handler: (payload: EventPayloads[K]) => void,
): () => void {
  let active = true;
  let unlisten: (() => void) | null = null;
  listen(EVENT_NAMES[key], (payload) => {
    if (active) handler(payload as EventPayloads[K]);
  }).then(
    (fn) => {
      if (active) unlisten = fn;
      else fn();
    },
    () => {},
  );
  return () => {
    if (!active) return;
    active = false;
    unlisten?.();
  };
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;
const isText = (value: unknown) => typeof value === 'string';
const isTextOrNull = (value: unknown) => value === null || typeof value === 'string';

/** Checks a state payload before the views read it. */
export function isStateEvent(value: unknown): value is StateEvent {
  if (!isObject(value) || !isText(value.phase) || !isTextOrNull(value.message) || !isTextOrNull(value.text)) {
    return false;
  }
  const stats = value.stats;
  return (
    stats === null ||
    (isObject(stats) && Number.isFinite(stats.words) && Number.isFinite(stats.audioMs))
  );
}

export function isDeviceChange(value: unknown): value is DeviceChange {
  return isObject(value) && isText(value.device) && isText(value.reason);
}
