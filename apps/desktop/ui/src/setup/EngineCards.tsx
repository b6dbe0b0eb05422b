import { Icon } from '../controls/Icon';
import type { IconName } from '../icons';

const ENGINES: { id: string; title: string; body: string; icon: IconName; badge: string }[] = [
  {
    id: 'vocira-cloud',
    title: 'Vocira Cloud',
    body: 'EU-hosted, nothing to set up.',
    icon: 'cloud',
    badge: 'Recommended',
  },
  {
    id: 'local',
    title: 'On this computer',
    body: 'Runs Whisper with Vocira’s own engine on your own hardware. Audio never leaves the device, works offline.',
    icon: 'laptop',
    badge: 'Most private',
  },
];

export function EngineCards({ engine, onChoose }: { engine: string; onChoose: (engine: string) => void }) {
  return (
    <div class="engine-cards" role="radiogroup" aria-label="Where speech is processed">
      {ENGINES.map((card) => {
        const chosen = card.id === engine;
        return (
          <button
            key={card.id}
            type="button"
            role="radio"
            aria-checked={chosen}
            class={chosen ? 'engine-card engine-chosen' : 'engine-card'}
            onClick={() => onChoose(card.id)}
          >
            <span class="engine-top">
              <span class="engine-circle">
                <Icon name={card.icon} size={18} />
              </span>
              {chosen && (
                <span class="engine-check">
                  <Icon name="checkBold" size={12} />
                </span>
              )}
            </span>
            <span class="engine-title">
              {card.title} <span class="engine-badge">{card.badge}</span>
            </span>
            <span class="engine-body">{card.body}</span>
          </button>
        );
      })}
    </div>
  );
}
