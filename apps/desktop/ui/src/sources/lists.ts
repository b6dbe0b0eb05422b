// Data sources that load one record and reload or replace it on an event.
import { commands } from '../contract/commands';
import type {
  ActivityEntry,
  AppInfo,
  HistoryItem,
  LanguageOption,
  MeetingListItem,
  MeetingState,
  StorageReport,
} from '../contract/records';
import { useSource } from './useSource';

export const useHistorySource = () =>
  useSource<HistoryItem[]>(commands.getHistory, [], { reloadOn: ['history'] });

export const useActivitySource = () =>
  useSource<ActivityEntry[]>(commands.getActivity, [], { reloadOn: ['activity'] });

export const useDeviceSource = () =>
  useSource<string[]>(commands.listInputDevices, [], {
    replaceOn: { key: 'devices', pick: (names) => names },
  });

export const useLanguageSource = () => useSource<LanguageOption[]>(commands.listLanguages, []);

export const useAppInfoSource = () =>
  useSource<AppInfo | null>(commands.getAppInfo, null, { reloadOn: ['settings'] });

export const useStorageSource = () =>
  useSource<StorageReport | null>(commands.storageReport, null, {
    reloadOn: [{ key: 'modelProgress', when: (progress) => progress?.done === true }, 'meeting'],
  });

export const NO_MEETING: MeetingState = {
  id: null,
  stage: null,
  elapsedMs: 0,
  level: 0,
  percent: 0,
  diarizerAvailable: false,
  summarizerAvailable: false,
};

export const useLiveMeetingSource = () =>
  useSource<MeetingState>(commands.getMeetingState, NO_MEETING, {
    replaceOn: { key: 'meeting', pick: (state) => state },
  });

export const useMeetingListSource = () =>
  useSource<MeetingListItem[]>(commands.listMeetings, [], { reloadOn: ['meetings'] });

