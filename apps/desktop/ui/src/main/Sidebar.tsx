import type { Phase, Section } from '../contract/records';
import { Icon } from '../controls/Icon';
import { Keycaps } from '../controls/Keycaps';
import type { IconName } from '../icons';
import { dragWindow } from './drag';
import { phaseDot, phaseLabel } from './navigation';

interface Item {
  section: Section;
  label: string;
  icon: IconName;
}

const ITEMS: Item[] = [
  { section: 'dictation', label: 'Dictation', icon: 'microphoneDuotone' },
  { section: 'meetings', label: 'Meetings', icon: 'usersDuotone' },
  { section: 'dictionary', label: 'Dictionary', icon: 'bookOpenDuotone' },
  { section: 'insights', label: 'Insights', icon: 'chartBarDuotone' },
];

const SETTINGS: Item = { section: 'settings', label: 'Settings', icon: 'gearDuotone' };

function NavItem({ item, current, onSelect }: { item: Item; current: boolean; onSelect: (s: Section) => void }) {
  return (
    <button
      type="button"
      class={current ? 'nav-item nav-item-current' : 'nav-item'}
      aria-current={current ? 'page' : undefined}
      data-section={item.section}
      onClick={() => onSelect(item.section)}
    >
      <Icon name={item.icon} size={18} class="nav-icon" />
      <span>{item.label}</span>
    </button>
  );
}

export function Sidebar({
  current,
  meetingsEnabled,
  phase,
  shortcut,
  onSelect,
}: {
  current: Section;
  meetingsEnabled: boolean;
  phase: Phase;
  shortcut: string;
  onSelect: (section: Section) => void;
}) {
  const items = ITEMS.filter((item) => item.section !== 'meetings' || meetingsEnabled);
  return (
    <nav class="sidebar" aria-label="Sections" onMouseDown={dragWindow}>
      <div class="sidebar-top" />
      <div class="nav-list">
        {items.map((item) => (
          <NavItem key={item.section} item={item} current={current === item.section} onSelect={onSelect} />
        ))}
      </div>
      <div class="sidebar-fill" />
      <NavItem item={SETTINGS} current={current === 'settings'} onSelect={onSelect} />
      <div class="status-row">
        <span class={`status-dot dot-${phaseDot(phase)}`} aria-hidden="true" />
        <span class="status-label">{phaseLabel(phase)}</span>
        <Keycaps shortcut={shortcut} />
      </div>
    </nav>
  );
}
