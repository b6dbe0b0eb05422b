// Sources of things the user downloads (speech models, the speaker models,
// the summary model): a loaded record plus the progress of each download.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../bridge';
import { commands } from '../contract/commands';
import { subscribe } from '../contract/events';
import type { SpeakerModelStatus, SpeechModelInfo, SummaryModelStatus } from '../contract/records';
import { FINISHED_PROGRESS_MS, applyProgressEvent, withoutKey, type ProgressMap } from './progress';
import { useSource } from './useSource';

interface DownloadConfig<T> {
  load: () => Promise<T>;
  initial: T;
  /** The model keys whose progress this source follows. */
  follows: (key: string) => boolean;
  /** The record with the key marked as downloading or not. */
  mark: (value: T, key: string, downloading: boolean) => T;
  start: (key: string) => Promise<unknown>;
  stop: (key: string) => Promise<unknown>;
  remove: (key: string) => Promise<unknown>;
}

function useDownloadable<T>(config: DownloadConfig<T>) {
  const { value, set, refresh } = useSource(config.load, config.initial);
  const [progress, setProgressState] = useState<ProgressMap>({});
  const progressRef = useRef<ProgressMap>({});
  const setProgress = useCallback((change: (map: ProgressMap) => ProgressMap) => {
    progressRef.current = change(progressRef.current);
    setProgressState(progressRef.current);
  }, []);
  const cfg = useRef(config);
  cfg.current = config;
  const latest = useRef(value);
  latest.current = value;

  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const off = subscribe('modelProgress', (event) => {
      if (typeof event?.model !== 'string' || !cfg.current.follows(event.model)) return;
      const step = applyProgressEvent(progressRef.current, event);
      setProgress(() => step.map);
      if (step.reload) void refresh();
      const entry = step.dropLater;
      if (entry) {
        const timer = setTimeout(() => {
          timers.delete(timer);
          setProgress((now) => (now[event.model] === entry ? withoutKey(now, event.model) : now));
        }, FINISHED_PROGRESS_MS);
        timers.add(timer);
      }
    });
    return () => {
      off();
      timers.forEach(clearTimeout);
    };
  }, [refresh, setProgress]);

  const download = useCallback(
    async (key: string) => {
      setProgress((map) => ({ ...map, [key]: { downloaded: 0, total: 0, error: null } }));
      set(cfg.current.mark(latest.current, key, true));
      try {
        await cfg.current.start(key);
      } catch (error) {
        const text = errorText(error);
        setProgress((map) => ({ ...map, [key]: { ...(map[key] ?? { downloaded: 0, total: 0 }), error: text } }));
      }
      await refresh();
    },
    [refresh, set, setProgress],
  );

  const cancel = useCallback(
    async (key: string) => {
      setProgress((map) => withoutKey(map, key));
      set(cfg.current.mark(latest.current, key, false));
      await cfg.current.stop(key).catch(() => {});
    },
    [set, setProgress],
  );

  const remove = useCallback(
    async (key: string) => {
      try {
        await cfg.current.remove(key);
      } finally {
        await refresh();
      }
    },
    [refresh],
  );

  // A file the user has, offered through the core's file chooser; its copy
  // reports progress as a download does.
  const importFile = useCallback(
    async (key: string, copy: (key: string) => Promise<unknown>) => {
      try {
        await copy(key);
      } catch (error) {
        const text = errorText(error);
        setProgress((map) => ({ ...map, [key]: { ...(map[key] ?? { downloaded: 0, total: 0 }), error: text } }));
      }
      await refresh();
    },
    [refresh, setProgress],
  );

  return { value, progress, download, cancel, remove, refresh, importFile };
}

export function useSpeechModelSource() {
  const source = useDownloadable<SpeechModelInfo[]>({
    load: commands.listModels,
    initial: [],
    follows: () => true,
    mark: (models, id, downloading) => models.map((m) => (m.id === id ? { ...m, downloading } : m)),
    start: commands.downloadModel,
    stop: commands.cancelModelDownload,
    remove: commands.deleteModel,
  });
  const { importFile } = source;
  const useFile = useCallback((id: string) => importFile(id, commands.importModelFile), [importFile]);
  return { ...source, models: source.value, useFile };
}

function useSingleModelSource<T extends { downloading: boolean }>(
  key: 'speakers' | 'summary',
  load: () => Promise<T>,
  start: () => Promise<unknown>,
  remove: () => Promise<unknown>,
) {
  const source = useDownloadable<T | null>({
    load,
    initial: null,
    follows: (model) => model === key,
    mark: (status, _key, downloading) => (status ? { ...status, downloading } : status),
    start,
    stop: commands.cancelModelDownload,
    remove,
  });
  return {
    status: source.value,
    progress: source.progress[key] ?? null,
    download: () => source.download(key),
    cancel: () => source.cancel(key),
    remove: () => source.remove(key),
  };
}

export const useSpeakerModelSource = () =>
  useSingleModelSource<SpeakerModelStatus>(
    'speakers',
    commands.getSpeakerModel,
    commands.downloadSpeakerModel,
    commands.deleteSpeakerModel,
  );

export const useSummaryModelSource = () =>
  useSingleModelSource<SummaryModelStatus>(
    'summary',
    commands.getSummaryModel,
    commands.downloadSummaryModel,
    commands.deleteSummaryModel,
  );
