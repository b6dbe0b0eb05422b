import { commands } from '../../contract/commands';
import type { StorageRow } from '../../contract/records';
import { Badge, Button } from '../../controls/controls';
import { formatSize } from '../../format';
import { useStorageSource } from '../../sources/lists';

function removeCommand(id: string): Promise<unknown> {
  if (id === 'speakers') return commands.deleteSpeakerModel();
  if (id === 'summary') return commands.deleteSummaryModel();
  return commands.deleteModel(id);
}

export function StorageList() {
  const { value: report, refresh } = useStorageSource();
  if (!report) return null;
  const rows = report.rows.filter((row) => row.installed || row.downloading || row.partialBytes > 0);
  if (rows.length === 0) {
    return <p class="muted-note">Nothing downloaded yet. Models arrive when you pick one, and never on their own.</p>;
  }
  const remove = (row: StorageRow) => {
    const size = row.installed ? formatSize(row.sizeBytes) : 'this download';
    if (!window.confirm(`Remove ${row.label}? That frees ${size}. You can download it again at any time.`)) return;
    removeCommand(row.id)
      .catch((error: unknown) => console.warn('removing a model failed', error))
      .finally(() => void refresh());
  };
  const removePartial = (row: StorageRow) => {
    commands
      .deletePartialDownload(row.id)
      .catch((error: unknown) => console.warn('removing a partial download failed', error))
      .finally(() => void refresh());
  };
  return (
    <>
      <ul class="list storage-list">
        {rows.map((row) => (
          <li key={row.id} class="list-row storage-row" data-id={row.id}>
            <div class="storage-text">
              <div class="storage-head">
                <span class="storage-label">{row.label}</span>
                <span class="storage-group">{row.group}</span>
                {row.inUse && <Badge tone="accent">In use</Badge>}
                {row.loaded && <Badge tone="warn">Loaded in memory</Badge>}
              </div>
              {(row.installed || row.downloading) && (
                <div class="storage-size">{row.downloading ? 'Downloading…' : formatSize(row.sizeBytes)}</div>
              )}
              {row.partialBytes > 0 && (
                <div class="storage-partial">
                  <span class="storage-size">Unfinished download: {formatSize(row.partialBytes)}</span>
                  <Button
                    variant="ghost"
                    size="sm"
                    aria-label={`Delete the unfinished download of ${row.label}`}
                    onClick={() => removePartial(row)}
                  >
                    Delete
                  </Button>
                </div>
              )}
            </div>
            {!row.installed && !row.downloading ? null : row.removeBlocked ? (
              <span class="muted-note" title={row.removeBlocked}>
                Kept
              </span>
            ) : (
              <Button
                variant="ghost"
                size="sm"
                icon="trash"
                aria-label={`Remove ${row.label}`}
                onClick={() => remove(row)}
              >
                Remove
              </Button>
            )}
          </li>
        ))}
      </ul>
      <p class="storage-total">Vocira is using {formatSize(report.totalBytes)} on this computer.</p>
    </>
  );
}
