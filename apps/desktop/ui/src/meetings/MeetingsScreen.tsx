// The meetings section: the list view (record card, model offers, recorded
// meetings) or the detail view of one meeting, with their own error toast.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../bridge';
import { ErrorToast } from '../main/Toast';
import { useSpeakerModelSource, useSummaryModelSource } from '../sources/downloads';
import { useLiveMeetingSource, useMeetingListSource } from '../sources/lists';
import { useSettings } from '../sources/settings';
import { MeetingDetail } from './MeetingDetail';
import { MeetingList } from './MeetingList';
import { SpeakerLabelsCard, MeetingNotesCard } from './ModelCards';
import { RecordCard } from './RecordCard';
import './meetings.css';

/** Runs an action and sends its failure text to the toast. */
export type Report = (action: () => Promise<unknown>) => Promise<void>;

export function MeetingsScreen() {
  const settings = useSettings().settings;
  const live = useLiveMeetingSource().value;
  const list = useMeetingListSource().value;
  const speakerModel = useSpeakerModelSource();
  const summaryModel = useSummaryModelSource();
  const [openId, setOpenId] = useState<number | null>(null);
  const [toast, setToast] = useState<{ text: string; seq: number } | null>(null);

  const report = useCallback<Report>(async (action) => {
    try {
      await action();
    } catch (error) {
      setToast((old) => ({ text: errorText(error), seq: (old?.seq ?? 0) + 1 }));
    }
  }, []);
  const dismiss = useCallback(() => setToast(null), []);

  // A meeting that finishes while the list is shown opens by itself.
  const remembered = useRef<number | null>(null);
  const listNow = useRef(list);
  listNow.current = list;
  const openNow = useRef(openId);
  openNow.current = openId;
  useEffect(() => {
    if (live.id !== null) {
      remembered.current = live.id;
      return;
    }
    const id = remembered.current;
    remembered.current = null;
    if (id === null || openNow.current !== null) return;
    if (listNow.current.some((item) => item.id === id && item.status === 'done')) setOpenId(id);
  }, [live.id]);

  return (
    <section class="screen screen-column meetings" data-screen="meetings" aria-label="Meetings">
      {openId === null ? (
        <>
          <div>
            <h1 class="screen-title" id="title-meetings">
              Meetings
            </h1>
            <p class="screen-subtitle">
              Record a conversation and get it back as a transcript with who said what. Nothing leaves this computer.
            </p>
          </div>
          <RecordCard live={live} device={settings?.inputDevice ?? null} report={report} />
          {!live.diarizerAvailable && <SpeakerLabelsCard source={speakerModel} />}
          {settings?.meetingSummaries && !live.summarizerAvailable && <MeetingNotesCard source={summaryModel} />}
          <MeetingList items={list} liveId={live.id} liveMs={live.elapsedMs} onOpen={setOpenId} report={report} />
        </>
      ) : (
        <MeetingDetail
          id={openId}
          live={live}
          modelLabel={summaryModel.status?.label ?? null}
          onBack={() => setOpenId(null)}
          report={report}
        />
      )}
      {toast && <ErrorToast key={toast.seq} error={toast.text} onDismiss={dismiss} />}
    </section>
  );
}
