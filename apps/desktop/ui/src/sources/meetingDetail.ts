import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../bridge';
import { commands } from '../contract/commands';
import { subscribe } from '../contract/events';
import type { MeetingView } from '../contract/records';

/** The open meeting; none while no id is open. */
export function useMeetingDetailSource(id: number | null) {
  const [view, setView] = useState<MeetingView | null>(null);
  const [error, setError] = useState<string | null>(null);
  const openId = useRef(id);
  openId.current = id;

  const refresh = useCallback(async () => {
    const wanted = openId.current;
    if (wanted === null) return;
    try {
      const next = await commands.getMeeting(wanted);
      if (openId.current !== wanted) return;
      setView(next);
      setError(null);
    } catch (e) {
      if (openId.current === wanted) setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    setView(null);
    setError(null);
    if (id === null) return () => {};
    void refresh();
    return subscribe('meetings', () => void refresh());
  }, [id, refresh]);

  return { view, error, setView, refresh };
}
