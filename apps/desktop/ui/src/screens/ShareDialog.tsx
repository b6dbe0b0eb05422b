import { useEffect, useRef, useState } from 'preact/hooks';
import { openUrl } from '../bridge';
import { commands } from '../contract/commands';
import { Button } from '../controls/controls';
import { Icon } from '../controls/Icon';
import { track } from '../analytics/client';
import { base64Of, highlightsCard } from './highlightsCard';
import { shareIntent, shareText, type Highlights } from './insightsStats';

type Target = 'copy' | 'save' | 'x' | 'linkedin';

const utcDate = () => new Date().toISOString().slice(0, 10);

function messageOf(error: unknown): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  return text || "That didn't work.";
}

export function ShareDialog({ highlights, onClose }: { highlights: Highlights; onClose: () => void }) {
  const [card, setCard] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [running, setRunning] = useState<Target | null>(null);
  const [status, setStatus] = useState('');
  const busy = useRef(false);

  useEffect(() => {
    let open = true;
    highlightsCard(highlights).then(
      (url) => open && setCard(url),
      () => open && setFailed(true),
    );
    return () => {
      open = false;
    };
  }, [highlights]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const run = async (target: Target) => {
    if (!card || busy.current) return;
    busy.current = true;
    setRunning(target);
    setStatus('');
    const png = base64Of(card);
    try {
      if (target === 'save') {
        await commands.saveImage(png, `vocira-highlights-${utcDate()}.png`);
        setStatus('Saved to Downloads.');
      } else {
        await commands.copyImage(png);
        if (target === 'copy') {
          setStatus('Copied. Paste it anywhere.');
        } else {
          await openUrl(shareIntent(target, shareText(highlights)));
          setStatus('Card copied — paste it into the post.');
        }
      }
      track('insights_shared', { target });
    } catch (error) {
      setStatus(messageOf(error));
    } finally {
      busy.current = false;
      setRunning(null);
    }
  };

  const disabled = card === null;
  return (
    <div class="dialog-backdrop" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div class="dialog share-dialog" role="dialog" aria-modal="true" aria-labelledby="share-title">
        <div class="dialog-head">
          <div>
            <h2 class="dialog-title" id="share-title">
              Share your highlights
            </h2>
            <p class="dialog-subtitle">Your all-time numbers, as an image. Nothing you dictated is in it.</p>
          </div>
          <button type="button" class="icon-btn" aria-label="Close" onClick={onClose}>
            <Icon name="x" />
          </button>
        </div>
        <div class="card-preview">
          {card && <img class="card-image" src={card} alt="Your Vocira highlights" />}
          {failed && <p class="card-failed">The card wouldn't draw. Restarting Vocira usually clears it.</p>}
        </div>
        <div class="share-actions">
          <Button variant="primary" icon="copy" disabled={disabled} loading={running === 'copy'} onClick={() => void run('copy')}>
            Copy image
          </Button>
          <Button icon="downloadSimple" disabled={disabled} loading={running === 'save'} onClick={() => void run('save')}>
            Save
          </Button>
          <span class="share-spacer" />
          <Button aria-label="Post on X" title="Post on X" disabled={disabled} loading={running === 'x'} onClick={() => void run('x')}>
            𝕏
          </Button>
          <Button
            aria-label="Post on LinkedIn"
            title="Post on LinkedIn"
            disabled={disabled}
            loading={running === 'linkedin'}
            onClick={() => void run('linkedin')}
          >
            in
          </Button>
        </div>
        <p class="share-status" aria-live="polite">
          {status}
        </p>
      </div>
    </div>
  );
}
