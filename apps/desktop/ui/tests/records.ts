// Records as the core sends them, which the unit, browser and WebKit tests
// start from.
import type { MeetingState, Settings } from '../src/contract/records';

// The settings of an onboarded user.

export const SETTINGS: Settings = {
  onboarded: true,
  shortcut: 'Ctrl+Alt+Space',
  activation: 'push-to-talk',
  language: 'auto',
  engine: 'local',
  localModel: 'small',
  cloudApiBase: null,
  polish: false,
  removeFillers: true,
  vocabulary: [],
  pasteTrailingSpace: true,
  sounds: true,
  launchAtLogin: false,
  inputDevice: null,
  analyticsEnabled: true,
  wisprImportDismissed: false,
  keepMeetingAudio: false,
  meetingSummaries: false,
};

// The meetings' state while none is recorded or processed; `extra` changes it.
export const meetingState = (extra: Partial<MeetingState> = {}): MeetingState => ({
  id: null,
  stage: null,
  elapsedMs: 0,
  level: 0,
  percent: 0,
  diarizerAvailable: true,
  summarizerAvailable: true,
  ...extra,
});
