import { useCallback, useEffect, useRef } from 'preact/hooks';
import { subscribe } from '../contract/events';
import type { Section } from '../contract/records';
import { usePhaseSource } from '../sources/phase';
import { useSettings } from '../sources/settings';
import { dragWindow } from './drag';
import { useFeatures } from './features';
import { isSettingsShortcut, sectionFromNavigate, shownSection } from './navigation';
import { SectionScreen } from './screens';
import { Sidebar } from './Sidebar';
import { ErrorToast } from './Toast';

export function MainLayout({ section, onSection }: { section: Section; onSection: (section: Section) => void }) {
  const settings = useSettings();
  const { meetingsEnabled } = useFeatures();
  const phase = usePhaseSource();
  const shown = shownSection(section, meetingsEnabled);
  const clearError = useRef(settings.clearError);
  clearError.current = settings.clearError;
  const dismiss = useCallback(() => clearError.current(), []);

  return (
    <div class="layout">
      <Sidebar
        current={shown}
        meetingsEnabled={meetingsEnabled}
        phase={phase.state.phase}
        shortcut={settings.settings?.shortcut ?? ''}
        onSelect={onSection}
      />
      <div class="content">
        <div class="drag-strip" onMouseDown={dragWindow} />
        <main class="content-scroll">
          <SectionScreen section={shown} phase={phase} />
        </main>
      </div>
      <ErrorToast error={settings.error} onDismiss={dismiss} />
    </div>
  );
}

/** Navigation that reaches the main view from outside: the core's event and Ctrl+comma. */
export function useOutsideNavigation(onSection: (section: Section) => void) {
  const latest = useRef(onSection);
  latest.current = onSection;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isSettingsShortcut(event)) return;
      event.preventDefault();
      latest.current('settings');
    };
    window.addEventListener('keydown', onKey);
    const unsubscribe = subscribe('navigate', (payload) => {
      const section = sectionFromNavigate(payload);
      if (section) latest.current(section);
    });
    return () => {
      window.removeEventListener('keydown', onKey);
      unsubscribe();
    };
  }, []);
}
