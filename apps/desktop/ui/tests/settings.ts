// Settings as the core sends them for an onboarded user: the record the unit
// and browser tests start from.
import type { Settings } from '../src/contract/records';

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
