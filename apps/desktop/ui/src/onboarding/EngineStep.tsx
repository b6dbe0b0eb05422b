import { useEffect, useRef } from 'preact/hooks';
import { track } from '../analytics/client';
import { Button } from '../controls/controls';
import { Icon } from '../controls/Icon';
import { useFeatures } from '../main/features';
import { AccountCards } from '../setup/AccountCards';
import { EngineCards } from '../setup/EngineCards';
import { ModelPicker } from '../setup/ModelPicker';
import { useAccountSource } from '../sources/account';
import { useSpeechModelSource } from '../sources/downloads';
import { useAppInfoSource } from '../sources/lists';
import { useSettings } from '../sources/settings';
import { needsAutomaticDownload } from './steps';
import { StepFooter, StepHeader } from './StepFrame';

export function EngineStep({ onNext, onBack }: { onNext: () => void; onBack: () => void }) {
  const { settings, update } = useSettings();
  const { cloudEnabled } = useFeatures();
  const source = useSpeechModelSource();
  const account = useAccountSource(cloudEnabled);
  const appInfo = useAppInfoSource().value;
  const engine = cloudEnabled ? (settings?.engine ?? 'local') : 'local';
  const chosenId = settings?.localModel ?? '';
  const chosen = source.models.find((model) => model.id === chosenId);
  const running = (id: string) => {
    const entry = source.progress[id];
    return !!entry && entry.error === null;
  };
  const cancelOthers = (keep: string | null) => {
    for (const id of Object.keys(source.progress)) {
      if (id !== keep && running(id)) void source.cancel(id);
    }
  };

  // The chosen model downloads by itself, looked at only when the engine, the
  // chosen id or its downloaded flag changes: a cancelled or failed download
  // is not restarted behind the user's back, but choosing the model again
  // starts it afresh (an entry with an error is not a running download).
  const latest = useRef({ source, chosen, running });
  latest.current = { source, chosen, running };
  const listed = chosen !== undefined;
  useEffect(() => {
    const { source: models, chosen: model, running: isRunning } = latest.current;
    if (needsAutomaticDownload(engine, model, isRunning(chosenId))) void models.download(chosenId);
  }, [engine, chosenId, chosen?.downloaded, listed]);

  const cloud = engine === 'vocira-cloud';
  const ready = cloud ? account.account !== null : !!chosen?.downloaded;
  return (
    <>
      {cloudEnabled ? (
        <StepHeader title="Where should your voice go?" subtitle="You can switch at any time in Settings." />
      ) : (
        <StepHeader
          title="Pick a model"
          subtitle="Speech recognition runs on this computer. Bigger models are more accurate and a little slower."
        />
      )}
      <div class="step-cards">
        {cloudEnabled && (
          <EngineCards
            engine={engine}
            onChoose={(next) => {
              if (next !== 'local') cancelOthers(null);
              update({ engine: next }).catch(() => {});
              track('engine_selected', { engine: next });
            }}
          />
        )}
        {cloud ? (
          <AccountCards
            account={account.account}
            portalUrl={appInfo?.portalUrl || null}
            onAccount={account.setAccount}
          />
        ) : (
          <ModelPicker
            models={source.models}
            progress={source.progress}
            chosen={chosenId}
            onChoose={(id) => {
              cancelOthers(id);
              update({ localModel: id }).catch(() => {});
              track('speech_model_selected', { model: id });
            }}
            onDownload={(id) => {
              cancelOthers(id);
              void source.download(id);
            }}
            onCancel={(id) => void source.cancel(id)}
            onUseFile={(id) => {
              cancelOthers(null);
              void source.useFile(id);
            }}
          />
        )}
      </div>
      <StepFooter onBack={onBack}>
        {!cloud && !ready && (
          // Dictation names the missing model until one is there.
          <Button variant="ghost" onClick={onNext}>
            Set up later
          </Button>
        )}
        <Button variant="primary" size="lg" disabled={!ready} onClick={onNext}>
          {!cloud && !ready && running(chosenId) ? 'Downloading…' : 'Continue'}
          <Icon name="arrowRight" size={16} />
        </Button>
      </StepFooter>
    </>
  );
}
