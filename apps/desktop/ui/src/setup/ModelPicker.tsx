import type { SpeechModelInfo } from '../contract/records';
import { Badge, Button } from '../controls/controls';
import { Icon } from '../controls/Icon';
import { formatSize } from '../format';
import type { ProgressMap } from '../sources/progress';
import { progressPercent } from '../sources/progress';

/** The speech models as a radio group with their downloads. */
export function ModelPicker({
  models,
  progress,
  chosen,
  allowDelete = false,
  onChoose,
  onDownload,
  onCancel,
  onDelete,
  onUseFile,
}: {
  models: SpeechModelInfo[];
  progress: ProgressMap;
  chosen: string;
  allowDelete?: boolean;
  onChoose: (id: string) => void;
  onDownload: (id: string) => void;
  /** Offers to stop a running download. */
  onCancel?: (id: string) => void;
  onDelete?: (id: string) => void;
  /** Offers to install the chosen model from a file the user has. */
  onUseFile?: (id: string) => void;
}) {
  const picker = (
    <div class="model-picker" role="radiogroup" aria-label="Speech model">
      {models.map((model) => {
        const entry = progress[model.id];
        const downloading = !!entry && entry.error === null && !model.downloaded;
        const isChosen = model.id === chosen;
        return (
          <div
            key={model.id}
            class={isChosen ? 'model-row model-chosen' : 'model-row'}
            role="radio"
            aria-checked={isChosen}
            tabIndex={0}
            data-model={model.id}
            onClick={() => onChoose(model.id)}
            onKeyDown={(event) => {
              if (event.key !== 'Enter' && event.key !== ' ') return;
              event.preventDefault();
              onChoose(model.id);
            }}
          >
            <span class="radio-dot">{isChosen && <Icon name="checkBold" size={11} />}</span>
            <div class="model-text">
              <div class="model-head">
                <span class="model-label">{model.label}</span>
                {model.recommended && <Badge tone="accent">Recommended</Badge>}
                <span class="model-size">{formatSize(model.sizeBytes)}</span>
              </div>
              <div class="model-description">{model.description}</div>
              {downloading && (
                <div class="progress-track">
                  <div class="progress-fill" style={{ width: `${progressPercent(entry)}%` }} />
                </div>
              )}
              {entry?.error && !model.downloaded && <div class="model-error">{entry.error}</div>}
            </div>
            <div class="model-action" onClick={(event) => event.stopPropagation()}>
              {model.downloaded ? (
                <>
                  <span class="model-ready">Ready</span>
                  {allowDelete && !isChosen && onDelete && (
                    <button
                      type="button"
                      class="icon-btn icon-btn-danger row-actions"
                      aria-label={`Delete ${model.label} model`}
                      onClick={() => onDelete(model.id)}
                    >
                      <Icon name="trash" />
                    </button>
                  )}
                </>
              ) : downloading ? (
                <>
                  <span class="model-percent">{progressPercent(entry)}%</span>
                  {onCancel && (
                    <Button
                      variant="ghost"
                      size="sm"
                      icon="x"
                      aria-label={`Cancel download of ${model.label}`}
                      onClick={() => onCancel(model.id)}
                    >
                      Cancel
                    </Button>
                  )}
                </>
              ) : (
                <Button size="sm" icon="downloadSimple" onClick={() => onDownload(model.id)}>
                  Download
                </Button>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
  const chosenModel = models.find((model) => model.id === chosen);
  if (!onUseFile || !chosenModel || chosenModel.downloaded) return picker;
  return (
    <>
      {picker}
      <div class="model-use-file">
        <Button variant="ghost" size="sm" onClick={() => onUseFile(chosen)}>
          Use a model file on this computer
        </Button>
      </div>
    </>
  );
}
