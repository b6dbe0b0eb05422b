// The record card: ready, recording or processing, by the live stage.
import { commands } from '../contract/commands';
import type { MeetingState } from '../contract/records';
import { Button } from '../controls/controls';
import { formatElapsed } from '../format';
import { Glyph } from './icons';
import { barPercent, stageLabel } from './meetingText';
import type { Report } from './MeetingsScreen';

export function RecordCard({ live, device, report }: { live: MeetingState; device: string | null; report: Report }) {
  const recording = live.stage === 'recording';
  const cancel = () => {
    const question = recording
      ? 'Discard this recording? Nothing has been transcribed yet.'
      : 'Stop processing? The recording is kept, so you can try again.';
    if (window.confirm(question)) void report(commands.meetingCancel);
  };

  if (recording) {
    const level = Math.min(1, Math.max(0, live.level ?? 0));
    return (
      <div class="card record-card" data-stage="recording">
        <div class="record-main">
          <div class="record-line record-clock">
            <span class="record-dot" aria-hidden="true" />
            Recording · {formatElapsed(live.elapsedMs)}
          </div>
          <div class="record-sub">
            <span class="level-track" aria-hidden="true">
              <span class="level-fill" style={{ width: `${level * 100}%` }} />
            </span>
            <span class="record-device">{device ?? 'Default microphone'}</span>
          </div>
        </div>
        <div class="record-actions">
          <Button variant="ghost" size="sm" onClick={cancel}>
            <Glyph name="x" />
            Discard
          </Button>
          <Button variant="primary" size="md" onClick={() => void report(commands.meetingStop)}>
            <Glyph name="stopFill" />
            Stop
          </Button>
        </div>
      </div>
    );
  }

  if (live.stage !== null) {
    return (
      <div class="card record-card" data-stage={live.stage}>
        <div class="record-main">
          <div class="record-line">{stageLabel(live.stage)}…</div>
          <div class="record-sub">
            <span class="stage-track" aria-hidden="true">
              <span class="stage-fill" style={{ width: `${barPercent(live.percent)}%` }} />
            </span>
            <span class="record-percent">{live.percent}%</span>
          </div>
        </div>
        <div class="record-actions">
          <Button variant="ghost" size="sm" onClick={cancel}>
            <Glyph name="x" />
            Stop processing
          </Button>
        </div>
      </div>
    );
  }

  return (
    <div class="card record-card" data-stage="ready">
      <div class="record-main">
        <div class="record-line">Ready to record</div>
        <p class="record-note">
          Captures the microphone only. Remote voices are heard through your speakers, so use a room mic or headset with
          a good pickup.
        </p>
      </div>
      <div class="record-actions">
        <Button variant="primary" size="md" onClick={() => void report(commands.meetingStart)}>
          <Glyph name="recordFill" />
          Record
        </Button>
      </div>
    </div>
  );
}
