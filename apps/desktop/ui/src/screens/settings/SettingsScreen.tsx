import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { openUrl } from '../../bridge';
import { commands } from '../../contract/commands';
import type { Settings } from '../../contract/records';
import { Button, Segmented, SettingRow, Switch } from '../../controls/controls';
import { track } from '../../analytics/client';
import { useFeatures } from '../../main/features';
import { ShortcutRecorder } from '../../shortcut/ShortcutRecorder';
import { AccountCards } from '../../setup/AccountCards';
import { DesktopPaths } from '../../setup/DesktopPaths';
import { accessibilityCanBeAsked, waylandAccessibilityText } from '../../setup/desktopPaths';
import { EngineCards } from '../../setup/EngineCards';
import { ModelPicker } from '../../setup/ModelPicker';
import { PermissionCard } from '../../setup/PermissionCard';
import { useAccountSource } from '../../sources/account';
import { useSpeechModelSource } from '../../sources/downloads';
import { useAppInfoSource, useDeviceSource, useLanguageSource } from '../../sources/lists';
import { usePermissionSource } from '../../sources/permissions';
import { useSettings } from '../../sources/settings';
import { useUpdateSource } from '../../sources/update';
import { WEB_ADDRESS } from '../insightsStats';
import { ApiBaseField } from './ApiBaseField';
import { INTERFACE, LIBRARIES } from './credits';
import { languageOptions, lastCheckText, microphoneView } from './settingsText';
import { StorageList } from './StorageList';

function Section({
  title,
  description,
  children,
}: {
  title: string;
  description?: string;
  children: ComponentChildren;
}) {
  return (
    <section class="settings-section" aria-label={title}>
      <h2 class="settings-title">{title}</h2>
      {description && <p class="settings-description">{description}</p>}
      <div class="settings-rows">{children}</div>
    </section>
  );
}

export function SettingsScreen() {
  const { settings, update } = useSettings();
  const { cloudEnabled, meetingsEnabled } = useFeatures();
  const appInfo = useAppInfoSource().value;
  const account = useAccountSource(cloudEnabled);
  const { refresh: refreshAccount } = account;
  useEffect(() => {
    if (cloudEnabled) void refreshAccount();
  }, [cloudEnabled, refreshAccount]);

  if (!settings) return null;
  // Refusals are undone by the settings source and shown in the error toast.
  const set = (changes: Partial<Settings>) => update(changes).catch(() => {});
  const cloudChosen = cloudEnabled && settings.engine === 'vocira-cloud';
  const accountCards = (
    <AccountCards account={account.account} portalUrl={appInfo?.portalUrl || null} onAccount={account.setAccount} />
  );
  const version = appInfo?.version ?? '';
  const showDeveloper =
    cloudEnabled && appInfo !== null && (appInfo.devBuild || appInfo.apiBaseFromEnv || settings.cloudApiBase !== null);

  return (
    <section class="screen screen-column settings-screen" data-screen="settings" aria-labelledby="title-settings">
      <h1 class="screen-title" id="title-settings">
        Settings
      </h1>
      <ShortcutSection settings={settings} set={set} update={update} />

      <Section
        title="Speech"
        description={
          cloudEnabled
            ? 'Where your voice is processed and in which language.'
            : 'Which model listens, and in which language. Everything runs on this computer.'
        }
      >
        {cloudEnabled && (
          <EngineCards
            engine={settings.engine}
            onChoose={(engine) => {
              void set({ engine });
              track('engine_selected', { engine });
            }}
          />
        )}
        {cloudChosen ? accountCards : <SpeechModels chosen={settings.localModel} set={set} />}
        <LanguageRow language={settings.language} set={set} />
      </Section>

      <Section title="Clean-up" description="What happens between hearing you and pasting.">
        <SettingRow label="Remove filler words" description="Drops “uh”, “ehm”, “euh”… Runs on this computer, always.">
          <Switch
            label="Remove fillers"
            checked={settings.removeFillers}
            onChange={(removeFillers) => set({ removeFillers })}
          />
        </SettingRow>
        {cloudEnabled && (
          <SettingRow
            label="Polish with AI"
            description={
              cloudChosen
                ? 'Fixes punctuation and false starts with a chat model, right before pasting.'
                : 'Needs Vocira Cloud. Local-only clean-up stays on.'
            }
          >
            <Switch
              label="Polish with AI"
              checked={cloudChosen && settings.polish}
              disabled={!cloudChosen}
              onChange={(polish) => set({ polish })}
            />
          </SettingRow>
        )}
        <SettingRow
          label="Add a space after pasting"
          description="So the next thing you type doesn't stick to your sentence."
        >
          <Switch
            label="Trailing space"
            checked={settings.pasteTrailingSpace}
            onChange={(pasteTrailingSpace) => set({ pasteTrailingSpace })}
          />
        </SettingRow>
      </Section>

      <PermissionsSection />

      {cloudEnabled && !cloudChosen && (
        <Section title="Account" description="Your Vocira Cloud account, for dictation on EU servers.">
          {accountCards}
        </Section>
      )}

      <UpdatesSection version={version} />

      {showDeveloper && appInfo && (
        <Section title="Developer" description="For running Vocira against a local server.">
          <ApiBaseField
            appInfo={appInfo}
            stored={settings.cloudApiBase}
            onStore={(cloudApiBase) => set({ cloudApiBase })}
          />
        </Section>
      )}

      <PrivacySection
        settings={settings}
        set={set}
        meetingsEnabled={meetingsEnabled}
        summariesSupported={appInfo?.summariesSupported ?? false}
      />

      <Section title="On this computer" description="What Vocira has downloaded, and what it costs.">
        <StorageList />
      </Section>

      <Section title="About">
        <p class="about-text">
          {cloudEnabled
            ? `Vocira ${version} · The local engine keeps everything on this computer: no account, no network. Vocira Cloud is EU-hosted and needs an account; audio is relayed, never stored.`
            : `Vocira ${version} · Everything happens on this computer: speech recognition, history, settings. No account, no network.`}
        </p>
        <p class="about-text">
          Speech recognition runs OpenAI's Whisper models (MIT) on Vocira's own inference runtime.
          {meetingsEnabled &&
            " Meetings use the same runtime for the transcription, Vocira's own speaker engine for the speaker labels, and Google's Gemma 4 E2B (Apache 2.0) on that runtime for the summaries."}
        </p>
        <p class="about-text about-credits">
          Built with {LIBRARIES.join(', ')}. The interface uses {INTERFACE.join(', ')}.
        </p>
        {appInfo && (
          <p class="about-text">
            Data: <code class="data-dir">{appInfo.dataDir}</code>
          </p>
        )}
        <Button
          variant="ghost"
          size="sm"
          icon="arrowSquareOut"
          onClick={() => openUrl(`https://${WEB_ADDRESS}`).catch(() => {})}
        >
          {WEB_ADDRESS}
        </Button>
      </Section>
    </section>
  );
}

type SetSettings = (changes: Partial<Settings>) => Promise<void>;

function ShortcutSection({ settings, set, update }: { settings: Settings; set: SetSettings; update: SetSettings }) {
  const devices = useDeviceSource().value;
  const permissions = usePermissionSource(3000).value;
  const microphone = microphoneView(devices, settings.inputDevice);
  // The desktop runs a command the user bound to keys; it only toggles.
  const bound = permissions?.shortcutPath === 'command';
  return (
    <Section title="Shortcut" description="How you start and stop talking.">
      <SettingRow
        label="Dictation shortcut"
        description={
          bound
            ? 'Your desktop runs Vocira’s command for these keys, as below. A combination, or a right-side modifier like right Ctrl on its own.'
            : 'Works system-wide, in any app. A combination, or a right-side modifier like right Ctrl on its own.'
        }
      >
        <ShortcutRecorder shortcut={settings.shortcut} onChange={(shortcut) => update({ shortcut })} />
      </SettingRow>
      {permissions && <DesktopPaths permissions={permissions} />}
      <SettingRow
        label="Activation"
        description={
          bound
            ? 'The bound command toggles: press once to start, again to finish.'
            : settings.activation === 'push-to-talk'
              ? 'Hold to talk, release to paste.'
              : 'Press once to start, again to finish.'
        }
      >
        <Segmented
          label="Activation mode"
          value={settings.activation}
          options={[
            { value: 'push-to-talk', label: 'Hold' },
            { value: 'toggle', label: 'Toggle' },
          ]}
          onChange={(activation) => set({ activation })}
        />
      </SettingRow>
      <SettingRow label="Microphone" description={microphone.description}>
        <select
          class="select"
          aria-label="Microphone"
          value={microphone.value}
          onChange={(event) => {
            const device = event.currentTarget.value;
            void set({ inputDevice: device === '' ? null : device });
            track('microphone_selected', { device: device === '' ? 'system-default' : device });
          }}
        >
          {microphone.options.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
      </SettingRow>
      <SettingRow label="Sounds" description="A soft cue when listening starts and stops.">
        <Switch label="Sounds" checked={settings.sounds} onChange={(sounds) => set({ sounds })} />
      </SettingRow>
      <SettingRow label="Open at login" description="Vocira waits quietly in the system tray.">
        <Switch
          label="Open at login"
          checked={settings.launchAtLogin}
          onChange={(launchAtLogin) => set({ launchAtLogin })}
        />
      </SettingRow>
    </Section>
  );
}

function SpeechModels({ chosen, set }: { chosen: string; set: SetSettings }) {
  const source = useSpeechModelSource();
  return (
    <ModelPicker
      models={source.models}
      progress={source.progress}
      chosen={chosen}
      allowDelete
      onChoose={(model) => {
        void set({ localModel: model });
        track('speech_model_selected', { model });
      }}
      onDownload={(id) => void source.download(id)}
      onCancel={(id) => void source.cancel(id)}
      onDelete={(id) => source.remove(id).catch(() => {})}
      onUseFile={(id) => void source.useFile(id)}
    />
  );
}

function LanguageRow({ language, set }: { language: string; set: SetSettings }) {
  const languages = languageOptions(useLanguageSource().value, language);
  return (
    <SettingRow
      label="Language"
      description="Auto-detect works well; pinning a language is a little faster and more accurate."
    >
      <select
        class="select"
        aria-label="Language"
        value={language}
        disabled={languages.length === 0}
        onChange={(event) => {
          const code = event.currentTarget.value;
          void set({ language: code });
          track('language_selected', { language: code });
        }}
      >
        {languages.length === 0 ? (
          <option value={language}>…</option>
        ) : (
          languages.map((option) => (
            <option key={option.code} value={option.code}>
              {option.label}
            </option>
          ))
        )}
      </select>
    </SettingRow>
  );
}

function PermissionsSection() {
  const permissions = usePermissionSource(3000).value;
  const [requesting, setRequesting] = useState(false);
  if (!permissions) return null;
  const mic = permissions.microphone;
  return (
    <Section title="Permissions" description="Vocira needs two things from Linux.">
      <PermissionCard
        icon="microphone"
        title="Microphone"
        description="To hear you while the shortcut is held."
        status={mic === 'granted' ? 'granted' : mic === 'denied' ? 'denied' : 'missing'}
        requesting={requesting}
        onRequest={() => {
          setRequesting(true);
          commands
            .requestMicrophone()
            .catch(() => {})
            .finally(() => setRequesting(false));
        }}
        onOpenSettings={() => commands.openSettingsPane('microphone').catch(() => {})}
      />
      {permissions.accessibilityRequired && (
        <PermissionCard
          icon="personArmsSpread"
          title="Accessibility"
          description={waylandAccessibilityText(permissions) ?? "To paste text into the app you're using."}
          status={permissions.accessibility ? 'granted' : 'missing'}
          askable={accessibilityCanBeAsked(permissions)}
          onRequest={() => commands.requestAccessibility().catch(() => {})}
          onOpenSettings={() => commands.openSettingsPane('accessibility').catch(() => {})}
        />
      )}
    </Section>
  );
}

function UpdatesSection({ version }: { version: string }) {
  const updates = useUpdateSource();
  const status = updates.status;
  if (!status?.supported) return null;
  return (
    <Section title="Updates" description="Signed releases, served from Vocira's own EU bucket.">
      <SettingRow label="Check automatically" description="Once a day. Nothing downloads until you say yes.">
        <Switch
          label="Check for updates automatically"
          checked={status.automatic}
          onChange={(enabled) => updates.setAutomatic(enabled).catch(() => {})}
        />
      </SettingRow>
      <SettingRow label={`Vocira ${version}`.trim()} description={lastCheckText(status.lastCheckedAt, Date.now())}>
        <Button size="sm" loading={updates.checking} onClick={() => updates.check().catch(() => {})}>
          Check now
        </Button>
      </SettingRow>
    </Section>
  );
}

function PrivacySection({
  settings,
  set,
  meetingsEnabled,
  summariesSupported,
}: {
  settings: Settings;
  set: SetSettings;
  meetingsEnabled: boolean;
  summariesSupported: boolean;
}) {
  const analytics =
    'Per-device, no account attached: app opens; which model, language, and microphone you pick; and per dictation, the app it went into, its length, and word count.' +
    (meetingsEnabled
      ? ' Per meeting, its length, word count, how many speakers were found, whether notes were written and how long that took.'
      : '') +
    " Never your voice or the words themselves, and never a meeting's title or notes.";
  return (
    <Section
      title="Privacy"
      description="Your voice and transcripts never leave this computer unless you choose Vocira Cloud."
    >
      <SettingRow label="Share anonymous analytics" description={analytics}>
        <Switch
          label="Share anonymous analytics"
          checked={settings.analyticsEnabled}
          onChange={(analyticsEnabled) => set({ analyticsEnabled })}
        />
      </SettingRow>
      {meetingsEnabled && (
        <SettingRow
          label="Keep meeting recordings"
          description="Off: a meeting's audio is deleted the moment its transcript is saved. On: it stays in Vocira's data folder until you delete the meeting."
        >
          <Switch
            label="Keep meeting recordings"
            checked={settings.keepMeetingAudio}
            onChange={(keepMeetingAudio) => set({ keepMeetingAudio })}
          />
        </SettingRow>
      )}
      {meetingsEnabled &&
        (summariesSupported ? (
          <SettingRow
            label="Meeting summaries"
            description="After a meeting is transcribed, write its action points, decisions and a summary. Runs on this computer with a separate model you download once; nothing is uploaded."
          >
            <Switch
              label="Meeting summaries"
              checked={settings.meetingSummaries}
              onChange={(meetingSummaries) => {
                void set({ meetingSummaries });
                track('meeting_summaries_toggled', { enabled: meetingSummaries });
              }}
            />
          </SettingRow>
        ) : (
          <SettingRow
            label="Meeting summaries"
            description="On-device meeting summaries need a computer with at least 8 GB of memory."
          >
            <span class="muted-note">Not available on this computer</span>
          </SettingRow>
        ))}
    </Section>
  );
}
