// The typed client of the core's commands: one operation per command, with
// the arguments under their wire keys. Each resolves with the reply or
// rejects with the core's error text.
import { invoke } from '../bridge';
import type {
  Account,
  ActivityEntry,
  AppInfo,
  HistoryItem,
  LanguageOption,
  MeetingListItem,
  MeetingState,
  MeetingView,
  MicrophonePermission,
  Permissions,
  Phase,
  Section,
  Settings,
  SignInPoll,
  SignInStart,
  SpeakerModelStatus,
  SpeechModelInfo,
  StorageReport,
  SummaryModelStatus,
  UpdateStatus,
  WisprImportStatus,
} from './records';

export const commands = {
  getSettings: () => invoke<Settings>('get_settings'),
  setSettings: (settings: Settings) => invoke<Settings>('set_settings', { settings }),
  completeOnboarding: () => invoke<Settings>('complete_onboarding'),

  getHistory: () => invoke<HistoryItem[]>('get_history'),
  deleteHistoryItem: (id: number) => invoke<null>('delete_history_item', { id }),
  clearHistory: () => invoke<null>('clear_history'),
  getActivity: () => invoke<ActivityEntry[]>('get_activity'),
  getPhase: () => invoke<Phase>('get_phase'),
  takeUserErrors: () => invoke<string[]>('take_user_errors'),

  listModels: () => invoke<SpeechModelInfo[]>('list_models'),
  downloadModel: (id: string) => invoke<null>('download_model', { id }),
  importModelFile: (id: string) => invoke<null>('import_model_file', { id }),
  cancelModelDownload: (id: string) => invoke<null>('cancel_model_download', { id }),
  deleteModel: (id: string) => invoke<null>('delete_model', { id }),
  getSpeakerModel: () => invoke<SpeakerModelStatus>('get_speaker_model'),
  getSummaryModel: () => invoke<SummaryModelStatus>('get_summary_model'),
  downloadSummaryModel: () => invoke<null>('download_summary_model'),
  deleteSummaryModel: () => invoke<null>('delete_summary_model'),
  storageReport: () => invoke<StorageReport>('storage_report'),
  deletePartialDownload: (id: string) => invoke<null>('delete_partial_download', { id }),
  downloadSpeakerModel: () => invoke<null>('download_speaker_model'),
  deleteSpeakerModel: () => invoke<null>('delete_speaker_model'),

  getPermissions: () => invoke<Permissions>('get_permissions'),
  requestMicrophone: () => invoke<MicrophonePermission>('request_microphone'),
  requestAccessibility: () => invoke<boolean>('request_accessibility'),
  startHotkeyCapture: () => invoke<null>('start_hotkey_capture'),
  cancelHotkeyCapture: () => invoke<null>('cancel_hotkey_capture'),
  shortcutNeedsAccessibility: (shortcut: string) => invoke<boolean>('shortcut_needs_accessibility', { shortcut }),
  openSettingsPane: (pane: string) => invoke<null>('open_settings_pane', { pane }),
  listInputDevices: () => invoke<string[]>('list_input_devices'),
  listLanguages: () => invoke<LanguageOption[]>('list_languages'),

  startDictation: () => invoke<null>('start_dictation'),
  stopDictation: () => invoke<null>('stop_dictation'),
  cancelDictation: () => invoke<null>('cancel_dictation'),
  toggleDictation: () => invoke<null>('toggle_dictation'),

  copyText: (text: string) => invoke<null>('copy_text', { text }),
  /** `png` is the Base64 text of a PNG image. */
  copyImage: (png: string) => invoke<null>('copy_image', { png }),
  /** Replies the path of the saved file. */
  saveImage: (png: string, name: string) => invoke<string>('save_image', { png, name }),

  getAppInfo: () => invoke<AppInfo>('get_app_info'),
  hideMainWindow: () => invoke<null>('hide_main_window'),
  openMainWindow: (section: Section | null = null) => invoke<null>('open_main_window', { section }),
  getUpdateStatus: () => invoke<UpdateStatus>('get_update_status'),
  checkForUpdates: () => invoke<null>('check_for_updates'),
  setAutomaticUpdates: (enabled: boolean) => invoke<null>('set_automatic_updates', { enabled }),

  accountSignInStart: () => invoke<SignInStart>('account_sign_in_start'),
  accountSignInPoll: () => invoke<SignInPoll>('account_sign_in_poll'),
  accountSignInCancel: () => invoke<null>('account_sign_in_cancel'),
  accountSignOut: () => invoke<null>('account_sign_out'),
  getAccount: () => invoke<Account | null>('get_account'),
  refreshAccount: () => invoke<Account | null>('refresh_account'),

  wisprImportStatus: () => invoke<WisprImportStatus>('wispr_import_status'),
  importWisprDictionary: () => invoke<Settings>('import_wispr_dictionary'),
  dismissWisprDictionary: () => invoke<Settings>('dismiss_wispr_dictionary'),

  meetingStart: () => invoke<MeetingState>('meeting_start'),
  meetingStop: () => invoke<MeetingState>('meeting_stop'),
  meetingCancel: () => invoke<MeetingState>('meeting_cancel'),
  meetingRetry: (id: number) => invoke<MeetingState>('meeting_retry', { id }),
  summarizeMeeting: (id: number) => invoke<MeetingState>('summarize_meeting', { id }),
  getMeetingState: () => invoke<MeetingState>('get_meeting_state'),
  listMeetings: () => invoke<MeetingListItem[]>('list_meetings'),
  getMeeting: (id: number) => invoke<MeetingView>('get_meeting', { id }),
  renameMeeting: (id: number, title: string) => invoke<MeetingView>('rename_meeting', { id, title }),
  renameMeetingSpeaker: (id: number, speaker: string, name: string) =>
    invoke<MeetingView>('rename_meeting_speaker', { id, speaker, name }),
  deleteMeeting: (id: number) => invoke<null>('delete_meeting', { id }),
  exportMeetingText: (id: number) => invoke<string>('export_meeting_text', { id }),
};

export type Commands = typeof commands;
