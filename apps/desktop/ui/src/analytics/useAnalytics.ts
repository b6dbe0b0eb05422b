import { useEffect, useRef } from 'preact/hooks';
import { commands } from '../contract/commands';
import { subscribe } from '../contract/events';
import { setAnalyticsEnabled, startAnalytics, track } from './client';
import { BUILD_CONFIG } from './config';
import { DictationWatcher, MeetingWatcher, type Sent } from './watchers';

const send = (sent: Sent[]) => sent.forEach(({ event, properties }) => track(event, properties));

function watch<T>(load: () => Promise<T>, event: 'history' | 'meetings', see: (value: T) => Sent[]) {
  const read = () => load().then((value) => send(see(value)), () => {});
  void read();
  subscribe(event, () => void read());
}

/** At the main view's root: start once the settings are in, follow the switch, run the watchers. */
export function useAnalytics(enabled: boolean | undefined) {
  const started = useRef(false);
  useEffect(() => {
    if (enabled === undefined) return;
    if (!started.current) {
      started.current = true;
      if (!BUILD_CONFIG) return;
      startAnalytics(BUILD_CONFIG, enabled);
      track('app_opened');
      const dictations = new DictationWatcher();
      const meetings = new MeetingWatcher();
      watch(commands.getHistory, 'history', (items) => dictations.see(items));
      watch(commands.listMeetings, 'meetings', (items) => meetings.see(items));
    }
    setAnalyticsEnabled(enabled);
  }, [enabled]);
}
