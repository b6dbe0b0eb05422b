// The icon pictures used by the shell and the overlay (Phosphor). Duotone
// icons are for the sidebar; the others are line icons.
import bookOpenDuotone from '@phosphor-icons/core/assets/duotone/book-open-duotone.svg?raw';
import chartBarDuotone from '@phosphor-icons/core/assets/duotone/chart-bar-duotone.svg?raw';
import gearDuotone from '@phosphor-icons/core/assets/duotone/gear-duotone.svg?raw';
import microphoneDuotone from '@phosphor-icons/core/assets/duotone/microphone-duotone.svg?raw';
import usersDuotone from '@phosphor-icons/core/assets/duotone/users-duotone.svg?raw';
import checkBold from '@phosphor-icons/core/assets/bold/check-bold.svg?raw';
import waveformBold from '@phosphor-icons/core/assets/bold/waveform-bold.svg?raw';
import microphone from '@phosphor-icons/core/assets/regular/microphone.svg?raw';
import microphoneSlash from '@phosphor-icons/core/assets/regular/microphone-slash.svg?raw';
import warning from '@phosphor-icons/core/assets/regular/warning.svg?raw';
import x from '@phosphor-icons/core/assets/regular/x.svg?raw';

export const icons = {
  bookOpenDuotone,
  chartBarDuotone,
  gearDuotone,
  microphoneDuotone,
  usersDuotone,
  checkBold,
  waveformBold,
  microphone,
  microphoneSlash,
  warning,
  x,
};

export type IconName = keyof typeof icons;
