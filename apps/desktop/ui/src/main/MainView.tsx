import { useState } from 'preact/hooks';
import { useAnalytics } from '../analytics/useAnalytics';
import type { Section } from '../contract/records';
import { useAppInfoSource } from '../sources/lists';
import { SettingsContext, useSettingsSource } from '../sources/settings';
import { useUserErrors } from '../sources/userErrors';
import { FeaturesContext } from './features';
import { MainLayout, useOutsideNavigation } from './MainLayout';
import { Onboarding } from './Onboarding';
import { ErrorToast } from './Toast';

/**
 * The main window: "Loading…" until settings and app information are in, then onboarding or the
 * layout; over either, the core's errors in the toast.
 */
export function MainView() {
  const settings = useSettingsSource();
  const appInfo = useAppInfoSource().value;
  const [section, setSection] = useState<Section>('dictation');
  const userErrors = useUserErrors();
  useOutsideNavigation(setSection);
  useAnalytics(settings.settings?.analyticsEnabled);

  const userError = <ErrorToast error={userErrors.current} onDismiss={userErrors.dismiss} />;
  if (!settings.settings || !appInfo) {
    return (
      <>
        <div class="loading">Loading…</div>
        {userError}
      </>
    );
  }
  const features = { cloudEnabled: appInfo.cloudEnabled, meetingsEnabled: appInfo.meetingsEnabled };
  return (
    <SettingsContext.Provider value={settings}>
      <FeaturesContext.Provider value={features}>
        {settings.settings.onboarded ? (
          <MainLayout section={section} onSection={setSection} />
        ) : (
          <Onboarding onComplete={() => setSection('dictation')} />
        )}
        {userError}
      </FeaturesContext.Provider>
    </SettingsContext.Provider>
  );
}
