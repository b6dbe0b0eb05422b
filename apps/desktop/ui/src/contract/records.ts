// Shapes of every JSON value that crosses between the core and the page.
// Every key is always present; an absent value is null.

export type Phase = 'idle' | 'listening' | 'transcribing' | 'pasting' | 'done' | 'error';

export interface Settings {
  onboarded: boolean;
  shortcut: string;
  activation: 'push-to-talk' | 'toggle';
  language: string;
  engine: string;
  localModel: string;
  cloudApiBase: string | null;
  polish: boolean;
  removeFillers: boolean;
  vocabulary: string[];
  pasteTrailingSpace: boolean;
  sounds: boolean;
  launchAtLogin: boolean;
  inputDevice: string | null;
  analyticsEnabled: boolean;
  wisprImportDismissed: boolean;
  keepMeetingAudio: boolean;
  meetingSummaries: boolean;
}

export interface HistoryItem {
  id: number;
  timestampMs: number;
  text: string;
  rawText: string;
  appName: string | null;
  engine: string;
  audioMs: number;
  processingMs: number;
  /** False when the paste did not land; the text is kept here to copy. Absent means pasted. */
  pasted?: boolean;
}

export interface ActivityEntry {
  timestampMs: number;
  words: number;
  audioMs: number;
}

export interface DictationStats {
  words: number;
  audioMs: number;
}

export interface StateEvent {
  phase: Phase;
  message: string | null;
  text: string | null;
  stats: DictationStats | null;
}

export interface ModelProgress {
  model: string;
  downloaded: number;
  total: number;
  done: boolean;
  error: string | null;
  cancelled: boolean;
}

export type MeetingStage = 'recording' | 'transcribing' | 'diarizing' | 'summarizing';
export type MeetingStatus = MeetingStage | 'done' | 'failed';
export type TitleSource = 'default' | 'generated' | 'user';

export interface MeetingState {
  id: number | null;
  stage: MeetingStage | null;
  elapsedMs: number;
  level: number | null;
  percent: number;
  diarizerAvailable: boolean;
  summarizerAvailable: boolean;
}

export interface MeetingNotes {
  markdown: string;
  model: string;
  generatedMs: number;
  durationMs: number;
  chunks: number;
  transcriptFingerprint: number;
}

export type DiarizationState = 'done' | 'unavailable' | { failed: string };
export type SummaryState = 'unavailable' | { failed: string } | { done: MeetingNotes };

export interface TimedSegment {
  startMs: number;
  endMs: number;
  text: string;
}

export interface SpeakerTurn {
  startMs: number;
  endMs: number;
  speaker: string;
}

export interface Meeting {
  id: number;
  title: string;
  titleSource: TitleSource;
  startedMs: number;
  durationMs: number;
  status: MeetingStatus;
  error: string | null;
  transcriber: string | null;
  diarizer: string | null;
  diarization: DiarizationState;
  summary: SummaryState;
  segments: TimedSegment[];
  turns: SpeakerTurn[];
  speakers: (string | null)[];
  speakerNames: Record<string, string>;
  audioPath: string | null;
}

/** A meeting as listed: the core's `MeetingSummary` list item. */
export interface MeetingListItem {
  id: number;
  title: string;
  titleSource: TitleSource;
  startedMs: number;
  durationMs: number;
  status: MeetingStatus;
  error: string | null;
  speakers: number;
  words: number;
  hasAudio: boolean;
  diarization: DiarizationState;
  summary: SummaryState;
}

export interface Paragraph {
  startMs: number;
  endMs: number;
  speaker: string | null;
  text: string;
}

export interface MeetingSpeaker {
  speaker: string;
  name: string;
  named: boolean;
}

export interface MeetingView {
  meeting: Meeting;
  summary: MeetingListItem;
  paragraphs: Paragraph[];
  speakers: MeetingSpeaker[];
  notes: string | null;
  notesStale: boolean;
}

export interface Account {
  email: string;
}

export interface SignInStart {
  userCode: string;
  verificationUrl: string;
  expiresIn: number;
  interval: number;
}

export interface SignInPoll {
  status: 'pending' | 'denied' | 'expired' | 'done';
  account: Account | null;
}

export interface AppInfo {
  version: string;
  platform: string;
  dataDir: string;
  modelsDir: string;
  portalUrl: string;
  apiBase: string;
  defaultApiBase: string;
  apiBaseFromEnv: boolean;
  devBuild: boolean;
  cloudEnabled: boolean;
  meetingsEnabled: boolean;
  summariesSupported: boolean;
}

export interface UpdateStatus {
  supported: boolean;
  automatic: boolean;
  lastCheckedAt: number | null;
}

export type MicrophonePermission = 'granted' | 'denied' | 'not-determined' | 'unknown';

export type SessionKind = 'x11' | 'wayland';
export type DesktopName = 'gnome' | 'kde' | 'sway' | 'hyprland' | 'other';
/** The key grab of X11, the desktop's global shortcuts portal, or a command the user binds. */
export type ShortcutPath = 'x11' | 'portal' | 'command';
export type ShortcutBinding = 'none' | 'pending' | 'bound' | 'refused' | 'closed' | 'failed';
export type PastePath = 'xtest' | 'virtual-keyboard' | 'remote-desktop' | 'clipboard';

export interface Permissions {
  microphone: MicrophonePermission;
  accessibility: boolean;
  accessibilityRequired: boolean;
  /** How this desktop serves dictation; older cores leave these out. */
  session?: SessionKind;
  desktop?: DesktopName;
  shortcutPath?: ShortcutPath;
  shortcutBinding?: ShortcutBinding;
  shortcutTrigger?: string;
  pastePath?: PastePath;
  swayBinding?: string | null;
  /** The command to bind, naming the program by its absolute path. */
  toggleCommand?: string;
}

export interface SpeechModelInfo {
  id: string;
  label: string;
  description: string;
  sizeBytes: number;
  recommended: boolean;
  downloaded: boolean;
  downloading: boolean;
}

export interface SpeakerModelStatus {
  helperInstalled: boolean;
  installed: boolean;
  downloading: boolean;
  sizeBytes: number;
}

export interface SummaryModelStatus {
  supported: boolean;
  unsupportedMessage: string;
  installed: boolean;
  downloading: boolean;
  /** Why the last download failed, while nothing downloads and its partial file is left. */
  error: string | null;
  sizeBytes: number;
  label: string;
}

export interface StorageRow {
  id: string;
  group: string;
  label: string;
  sizeBytes: number;
  installed: boolean;
  downloading: boolean;
  inUse: boolean;
  loaded: boolean;
  removeBlocked: string | null;
  /** What a stopped download left on disk; 0 while one runs or when none did. */
  partialBytes: number;
}

export interface StorageReport {
  rows: StorageRow[];
  totalBytes: number;
}

export interface WisprImportStatus {
  available: boolean;
  dismissed: boolean;
  count: number;
}

export interface LanguageOption {
  code: string;
  label: string;
}

export type DeviceChangeReason = 'airpods' | 'unavailable' | 'restored' | 'connected';

export interface DeviceChange {
  device: string;
  /** Any other text is treated as "connected". */
  reason: DeviceChangeReason | (string & {});
}

export const SECTIONS = ['dictation', 'meetings', 'dictionary', 'insights', 'settings'] as const;
export type Section = (typeof SECTIONS)[number];
