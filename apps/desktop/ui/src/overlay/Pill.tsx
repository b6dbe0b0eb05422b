import { useEffect, useState } from 'preact/hooks';
import { Icon } from '../controls/Icon';
import { LevelBars } from './LevelBars';
import type { Lead, MainLine, PillModel } from './pill';

export const DETAIL_DELAY_MS = 260;

/** Opens the detail line after a pause (at once when `immediate`), two frames after it was drawn closed. */
function useDetailOpen(detail: string | null, immediate: boolean): boolean {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    setOpen(false);
    if (detail === null) return () => {};
    let frame = 0;
    const timer = setTimeout(
      () => {
        frame = requestAnimationFrame(() => {
          frame = requestAnimationFrame(() => setOpen(true));
        });
      },
      immediate ? 0 : DETAIL_DELAY_MS,
    );
    return () => {
      clearTimeout(timer);
      cancelAnimationFrame(frame);
    };
  }, [detail, immediate]);
  return detail !== null && open;
}

function LeadView({ lead }: { lead: Lead }) {
  switch (lead.kind) {
    case 'live-dot':
      return <span class="pill-live-dot" />;
    case 'pulse-dots':
      return (
        <span class="pill-pulse">
          <span />
          <span />
          <span />
        </span>
      );
    case 'check':
      return (
        <span class="pill-check">
          <Icon name="checkBold" size={13} />
        </span>
      );
    case 'icon':
      return <Icon name={lead.icon} size={15} />;
  }
}

function MainView({ main, level }: { main: MainLine; level: { current: number } }) {
  switch (main.kind) {
    case 'level-bars':
      return <LevelBars level={level} />;
    case 'notice':
      return (
        <>
          {main.lead}
          <span class="pill-device">{main.device}</span>
        </>
      );
    case 'text':
      return <>{main.text}</>;
  }
}

export function Pill({ model, level }: { model: PillModel; level: { current: number } }) {
  const open = useDetailOpen(model.detail, model.immediate);
  return (
    <div
      class={`pill tone-${model.tone}${open ? ' pill-open' : ''}`}
      role="status"
      aria-live="polite"
      data-kind={model.kind}
    >
      <span class="pill-lead">
        <LeadView lead={model.lead} />
      </span>
      <span class="pill-text">
        <span class="pill-main">
          <MainView main={model.main} level={level} />
        </span>
        <span class="pill-detail" aria-hidden={!open}>
          <span class="pill-detail-inner">{model.detail ?? ''}</span>
        </span>
      </span>
    </div>
  );
}
