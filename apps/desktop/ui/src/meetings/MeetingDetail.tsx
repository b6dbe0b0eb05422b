// One meeting: its title, speakers, notes and transcript.
import { Component } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { commands } from '../contract/commands';
import type { MeetingSpeaker, MeetingState, MeetingView, Paragraph } from '../contract/records';
import { Button } from '../controls/controls';
import { formatElapsed } from '../format';
import { useMeetingDetailSource } from '../sources/meetingDetail';
import { Glyph } from './icons';
import {
  UNTITLED,
  canWriteNotes,
  detailMeta,
  diarizationNote,
  notesFooter,
  notesForm,
  notesRetryFailure,
  processingFailure,
  speakerNamer,
  summaryFailure,
} from './meetingText';
import type { Report } from './MeetingsScreen';
import { NotesView } from './NotesView';

interface DetailProps {
  id: number;
  live: MeetingState;
  modelLabel: string | null;
  onBack: () => void;
  report: Report;
}

export function MeetingDetail({ id, live, modelLabel, onBack, report }: DetailProps) {
  const { view, error, setView } = useMeetingDetailSource(id);
  const back = (
    <button type="button" class="back-link" onClick={onBack}>
      <Glyph name="arrowLeft" size={14} />
      All meetings
    </button>
  );
  if (error !== null) {
    return (
      <div class="meeting-detail">
        {back}
        <p class="detail-error">{error}</p>
      </div>
    );
  }
  if (view === null) return <div class="detail-loading">Loading…</div>;

  const replaceWith = (action: () => Promise<MeetingView>) =>
    report(async () => {
      setView(await action());
    });
  return (
    <div class="meeting-detail">
      {back}
      <div class="detail-head">
        <TitleEditor
          title={view.summary.title}
          onRename={(title) => void replaceWith(() => commands.renameMeeting(id, title))}
        />
        <div class="detail-meta-row">
          <span class="detail-meta">{detailMeta(view).join(' · ')}</span>
          <CopyButton id={id} hasNotes={view.notes !== null} report={report} />
        </div>
      </div>
      {view.speakers.length > 0 && (
        <Speakers
          speakers={view.speakers}
          onRename={(speaker, name) => void replaceWith(() => commands.renameMeetingSpeaker(id, speaker, name))}
        />
      )}
      <ProcessingFailure
        view={view}
        onRetry={() =>
          void report(async () => {
            await commands.meetingRetry(id);
            // The list's record card follows the processing; the meeting opens again once done.
            onBack();
          })
        }
      />
      <NotesSection view={view} live={live} modelLabel={modelLabel} report={report} />
      {view.summary.status !== 'failed' && <DiarizationNote view={view} />}
      <Transcript paragraphs={view.paragraphs} speakers={view.speakers} failed={view.summary.status === 'failed'} />
    </div>
  );
}

function TitleEditor({ title, onRename }: { title: string; onRename: (title: string) => void }) {
  const [editing, setEditing] = useState(false);
  const ended = useRef(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (editing) field.current?.select();
  }, [editing]);

  // Enter, Escape and leaving the field can follow one another; only the first ends the edit.
  const end = (text: string | null) => {
    if (ended.current) return;
    ended.current = true;
    setEditing(false);
    if (text !== null && text.trim() !== title) onRename(text.trim());
  };

  if (editing) {
    return (
      <input
        ref={field}
        class="title-field"
        aria-label="Meeting title"
        defaultValue={title}
        onKeyDown={(event) => {
          if (event.key === 'Enter') end(event.currentTarget.value);
          else if (event.key === 'Escape') end(null);
        }}
        onBlur={(event) => end(event.currentTarget.value)}
      />
    );
  }
  return (
    <button
      type="button"
      class="title-button"
      aria-label="Rename meeting"
      onClick={() => {
        ended.current = false;
        setEditing(true);
      }}
    >
      <span class="detail-title">{title || UNTITLED}</span>
      <Glyph name="pencil" size={16} class="title-pencil" />
    </button>
  );
}

function CopyButton({ id, hasNotes, report }: { id: number; hasNotes: boolean; report: Report }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number>();
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = () =>
    report(async () => {
      await commands.copyText(await commands.exportMeetingText(id));
      setCopied(true);
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => setCopied(false), 1400);
    });
  return (
    <Button variant="ghost" size="sm" class={copied ? 'copy-done' : undefined} onClick={() => void copy()}>
      <Glyph name={copied ? 'check' : 'copy'} />
      {copied ? 'Copied' : hasNotes ? 'Copy notes & transcript' : 'Copy transcript'}
    </Button>
  );
}

function Speakers({
  speakers,
  onRename,
}: {
  speakers: MeetingSpeaker[];
  onRename: (speaker: string, name: string) => void;
}) {
  const [editing, setEditing] = useState<string | null>(null);
  return (
    <section class="detail-part" aria-labelledby="speakers-title">
      <h2 class="section-heading detail-heading" id="speakers-title">
        <Glyph name="users" size={14} />
        Speakers
      </h2>
      <div class="speaker-chips">
        {speakers.map((s) =>
          editing === s.speaker ? (
            <SpeakerField
              key={s.speaker}
              speaker={s}
              onClose={(name) => {
                setEditing(null);
                if (name !== null) onRename(s.speaker, name);
              }}
            />
          ) : (
            <button
              key={s.speaker}
              type="button"
              class="speaker-chip"
              title="Rename for this meeting"
              onClick={() => setEditing(s.speaker)}
            >
              {s.name}
              <Glyph name="pencil" size={12} />
            </button>
          ),
        )}
      </div>
      <p class="speakers-note">Names apply to this meeting only. Vocira never keeps a voice profile.</p>
    </section>
  );
}

function SpeakerField({ speaker, onClose }: { speaker: MeetingSpeaker; onClose: (name: string | null) => void }) {
  const closed = useRef(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.select(), []);
  const close = (name: string | null) => {
    if (closed.current) return;
    closed.current = true;
    onClose(name);
  };
  return (
    <form
      class="speaker-form"
      onSubmit={(event) => {
        event.preventDefault();
        close(field.current?.value ?? '');
      }}
    >
      <input
        ref={field}
        class="speaker-field"
        aria-label={`Name for ${speaker.name}`}
        defaultValue={speaker.named ? speaker.name : ''}
        placeholder={speaker.name}
        onKeyDown={(event) => {
          if (event.key === 'Escape') close(null);
        }}
        onBlur={(event) => close(event.currentTarget.value)}
      />
    </form>
  );
}

function ProcessingFailure({ view, onRetry }: { view: MeetingView; onRetry: () => void }) {
  const failure = processingFailure(view.summary);
  if (failure === null) return null;
  return (
    <div class="card processing-failed" role="alert">
      <div class="processing-failed-text">
        <Glyph name="warning" size={15} class="danger-icon" />
        <div>
          <p class="processing-failed-error">{failure.text}</p>
          <p class="processing-failed-note">{failure.note}</p>
        </div>
      </div>
      {view.summary.hasAudio && (
        <Button size="sm" onClick={onRetry}>
          <Glyph name="arrowClockwise" />
          Try again
        </Button>
      )}
    </div>
  );
}

function NotesSection({
  view,
  live,
  modelLabel,
  report,
}: {
  view: MeetingView;
  live: MeetingState;
  modelLabel: string | null;
  report: Report;
}) {
  const canWrite = canWriteNotes(view, live);
  const form = notesForm(view, canWrite);
  if (form === 'hidden') return null;
  const busy = live.id === view.summary.id;
  const summarize = () => void report(() => commands.summarizeMeeting(view.summary.id));
  let body;
  if (form === 'failed') {
    body = (
      <div class="notes-failed">
        <p class="notes-failed-text">
          <Glyph name="warning" size={15} class="danger-icon" />
          <span>Notes weren’t written for this meeting: {summaryFailure(view.summary.summary)}</span>
        </p>
        {canWrite && (
          <Button size="sm" disabled={busy} onClick={summarize}>
            <Glyph name="arrowClockwise" />
            Try again
          </Button>
        )}
      </div>
    );
  } else if (form === 'notes') {
    const retryFailure = notesRetryFailure(view);
    body = (
      <>
        {retryFailure !== null && (
          <p class="notes-failed-text notes-retry-failed">
            <Glyph name="warning" size={15} class="danger-icon" />
            <span>Writing new notes failed: {retryFailure}</span>
          </p>
        )}
        <NotesView markdown={view.notes ?? ''} />
        <div class="notes-footer">
          <span class="notes-made">{notesFooter(view.notesStale, modelLabel)}</span>
          {canWrite && (
            <Button variant="ghost" size="sm" disabled={busy} onClick={summarize}>
              <Glyph name="arrowClockwise" />
              Regenerate
            </Button>
          )}
        </div>
      </>
    );
  } else {
    body = (
      <div class="notes-offer">
        <p>
          Write the action points, decisions and a summary for this meeting. It runs on this computer and takes a minute
          or two.
        </p>
        <Button size="sm" disabled={busy} onClick={summarize}>
          <Glyph name="star" />
          Summarize
        </Button>
      </div>
    );
  }
  return (
    <section class="detail-part" aria-labelledby="notes-title" aria-busy={busy}>
      <h2 class="section-heading detail-heading" id="notes-title">
        <Glyph name="star" size={14} />
        Notes
      </h2>
      <div class="card notes-card">{body}</div>
    </section>
  );
}

function DiarizationNote({ view }: { view: MeetingView }) {
  const note = diarizationNote(view.summary.diarization, view.speakers);
  return note === null ? null : <p class="diarization-note">{note}</p>;
}

/** Paragraphs drawn in the first frame; the rest follow in slices so a long meeting opens at once. */
const FIRST_PARAGRAPHS = 60;
const PARAGRAPH_SLICE = 240;

function Transcript({
  paragraphs,
  speakers,
  failed,
}: {
  paragraphs: Paragraph[];
  speakers: MeetingSpeaker[];
  failed: boolean;
}) {
  const nameOf = useMemo(() => speakerNamer(speakers), [speakers]);
  const [shown, setShown] = useState(FIRST_PARAGRAPHS);
  useEffect(() => {
    if (shown >= paragraphs.length) return () => {};
    const timer = window.setTimeout(() => setShown(shown + PARAGRAPH_SLICE));
    return () => window.clearTimeout(timer);
  }, [shown, paragraphs.length]);

  if (paragraphs.length === 0) {
    // A failed meeting was never fully heard; its failure says why instead.
    return failed ? null : <p class="transcript-empty">Nothing was recognised in this recording.</p>;
  }
  const slices = [];
  for (
    let from = 0, to = FIRST_PARAGRAPHS;
    from < Math.min(shown, paragraphs.length);
    from = to, to += PARAGRAPH_SLICE
  ) {
    slices.push(<ParagraphSlice key={from} paragraphs={paragraphs} from={from} to={to} nameOf={nameOf} />);
  }
  return (
    <section class="transcript" aria-label="Transcript">
      {slices}
    </section>
  );
}

interface SliceProps {
  paragraphs: Paragraph[];
  from: number;
  to: number;
  nameOf: (label: string | null) => string | null;
}

/** A run of paragraphs that is drawn again only when the transcript or the names change. */
class ParagraphSlice extends Component<SliceProps> {
  override shouldComponentUpdate(next: SliceProps) {
    return next.paragraphs !== this.props.paragraphs || next.nameOf !== this.props.nameOf;
  }

  override render({ paragraphs, from, to, nameOf }: SliceProps) {
    return (
      <>
        {paragraphs.slice(from, to).map((p, i) => {
          const name = nameOf(p.speaker);
          return (
            <div class="paragraph" key={from + i}>
              <span class="paragraph-clock">{formatElapsed(p.startMs)}</span>
              {name !== null && <span class="paragraph-speaker">{name}</span>}
              <p class="paragraph-text">{p.text}</p>
            </div>
          );
        })}
      </>
    );
  }
}
