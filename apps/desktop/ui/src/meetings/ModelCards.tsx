// Offers of the two optional meeting models: speaker labels and notes.
import type { ComponentChildren } from 'preact';
import type { SpeakerModelStatus, SummaryModelStatus } from '../contract/records';
import { Button } from '../controls/controls';
import { formatSize } from '../format';
import type { Progress } from '../sources/progress';
import { progressPercent } from '../sources/progress';
import { Glyph, type GlyphName } from './icons';
import { barPercent } from './meetingText';

interface ModelSource<T> {
  status: T | null;
  progress: Progress | null;
  download: () => Promise<void>;
  cancel: () => Promise<void>;
}

function ModelCard({
  icon,
  title,
  downloading,
  progress,
  error,
  offer,
  onDownload,
  onCancel,
}: {
  icon: GlyphName;
  title: string;
  downloading: boolean;
  progress: Progress | null;
  /** Why the last download failed; the card then offers to download again. */
  error: string | null;
  offer: ComponentChildren;
  onDownload: () => void;
  onCancel: () => void;
}) {
  const percent = progress ? progressPercent(progress) : 0;
  let body: ComponentChildren;
  if (downloading) {
    body = (
      <div class="model-offer-progress">
        <span class="stage-track" aria-hidden="true">
          <span class="stage-fill" style={{ width: `${barPercent(percent)}%` }} />
        </span>
        <span class="record-percent">{percent}%</span>
      </div>
    );
  } else if (error) {
    body = <p class="model-offer-error">{error}</p>;
  } else {
    body = <p class="model-offer-text">{offer}</p>;
  }
  return (
    <div class="card model-offer" data-model={title}>
      <span class="model-offer-circle" aria-hidden="true">
        <Glyph name={icon} size={18} />
      </span>
      <div class="model-offer-main">
        <div class="model-offer-title">{title}</div>
        {body}
      </div>
      {downloading ? (
        <Button variant="ghost" size="sm" onClick={onCancel}>
          <Glyph name="x" />
          Cancel
        </Button>
      ) : (
        <Button variant="secondary" size="sm" onClick={onDownload}>
          <Glyph name="download" />
          Download
        </Button>
      )}
    </div>
  );
}

/** Downloading: the status says so, or a download's progress without an error is held. */
const isDownloading = (status: { downloading: boolean }, progress: Progress | null) =>
  status.downloading || (progress !== null && progress.error === null);

export function SpeakerLabelsCard({ source }: { source: ModelSource<SpeakerModelStatus> }) {
  const { status, progress } = source;
  if (!status) return null;
  if (!status.helperInstalled) {
    return (
      <p class="muted-line">
        Speaker labels need the on-device diariser, which this build doesn't include. Meetings are still transcribed in
        full.
      </p>
    );
  }
  return (
    <ModelCard
      icon="users"
      title="Speaker labels"
      downloading={isDownloading(status, progress)}
      progress={progress}
      error={progress?.error ?? null}
      offer={`Download the speaker model (${formatSize(status.sizeBytes)}) to see who said what. It runs on this computer and never learns who anyone is.`}
      onDownload={() => void source.download()}
      onCancel={() => void source.cancel()}
    />
  );
}

export function MeetingNotesCard({ source }: { source: ModelSource<SummaryModelStatus> }) {
  const { status, progress } = source;
  if (!status || !status.supported || status.installed) return null;
  return (
    <ModelCard
      icon="star"
      title="Meeting notes"
      downloading={isDownloading(status, progress)}
      progress={progress}
      error={progress?.error ?? status.error}
      offer={`Download the ${status.label} model (${formatSize(status.sizeBytes)}) to get action points, decisions and a summary after each meeting. It runs on this computer.`}
      onDownload={() => void source.download()}
      onCancel={() => void source.cancel()}
    />
  );
}
