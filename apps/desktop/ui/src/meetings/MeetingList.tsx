// The recorded meetings, grouped by day, each row opening its detail view.
import { commands } from '../contract/commands';
import type { MeetingListItem } from '../contract/records';
import { Badge } from '../controls/controls';
import { Glyph } from './icons';
import { UNTITLED, canRetry, groupByDay, isFinished, rowBadge, rowMeta } from './meetingText';
import type { Report } from './MeetingsScreen';

interface ListProps {
  items: MeetingListItem[];
  liveId: number | null;
  /** How long the live meeting has been recorded. */
  liveMs: number;
  onOpen: (id: number) => void;
  report: Report;
}

export function MeetingList({ items, liveId, liveMs, onOpen, report }: ListProps) {
  return (
    <section class="meetings-recorded" aria-labelledby="recorded-title">
      <div class="section-head">
        <h2 class="section-heading" id="recorded-title">
          Recorded
        </h2>
      </div>
      {items.length === 0 ? (
        <div class="empty-box">
          <div class="empty-title">No meetings yet</div>
          <div class="empty-body">Press Record before the meeting starts. Transcripts stay on this computer.</div>
        </div>
      ) : (
        groupByDay(items).map((group) => (
          <div class="meeting-day" key={group.label}>
            <div class="meeting-day-label">{group.label}</div>
            <ul class="list">
              {group.items.map((item) => (
                <MeetingRow key={item.id} item={item} liveId={liveId} liveMs={liveMs} onOpen={onOpen} report={report} />
              ))}
            </ul>
          </div>
        ))
      )}
    </section>
  );
}

function MeetingRow({ item, liveId, liveMs, onOpen, report }: { item: MeetingListItem } & Omit<ListProps, 'items'>) {
  const badge = rowBadge(item, liveId);
  const remove = () => {
    if (window.confirm('Delete this meeting? The transcript and any kept recording are removed from this computer.')) {
      void report(() => commands.deleteMeeting(item.id));
    }
  };
  return (
    <li class="list-row meeting-row" data-id={item.id}>
      <button type="button" class="meeting-open" disabled={!isFinished(item.status)} onClick={() => onOpen(item.id)}>
        <span class="meeting-title-line">
          <span class="meeting-title">{item.title || UNTITLED}</span>
          {item.titleSource === 'generated' && (
            <span
              class="generated-mark"
              role="img"
              aria-label="Title written by the summary model"
              title="Written by the summary model. Click the title to change it."
            >
              <Glyph name="starFill" size={12} />
            </span>
          )}
        </span>
        <span class="meeting-meta">
          {rowMeta(item, undefined, item.id === liveId ? liveMs : undefined).join(' · ')}
          {' · '}
          <Badge tone={badge.tone} icon={badge.icon ?? undefined}>
            {badge.text}
          </Badge>
        </span>
      </button>
      <div class="row-actions">
        {canRetry(item) && (
          <button
            type="button"
            class="icon-btn"
            aria-label="Try again"
            title="Try again"
            onClick={() => void report(() => commands.meetingRetry(item.id))}
          >
            <Glyph name="arrowClockwise" size={16} />
          </button>
        )}
        {item.id !== liveId && (
          <button type="button" class="icon-btn icon-btn-danger" aria-label="Delete" title="Delete" onClick={remove}>
            <Glyph name="trash" size={16} />
          </button>
        )}
      </div>
    </li>
  );
}
