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
import lock from '@phosphor-icons/core/assets/regular/lock.svg?raw';
import mapPin from '@phosphor-icons/core/assets/regular/map-pin.svg?raw';
import appWindow from '@phosphor-icons/core/assets/regular/app-window.svg?raw';
import keyboard from '@phosphor-icons/core/assets/regular/keyboard.svg?raw';
import arrowSquareOut from '@phosphor-icons/core/assets/regular/arrow-square-out.svg?raw';
import signOut from '@phosphor-icons/core/assets/regular/sign-out.svg?raw';
import personArmsSpread from '@phosphor-icons/core/assets/regular/person-arms-spread.svg?raw';
import arrowRight from '@phosphor-icons/core/assets/regular/arrow-right.svg?raw';
import copy from '@phosphor-icons/core/assets/regular/copy.svg?raw';
import trash from '@phosphor-icons/core/assets/regular/trash.svg?raw';
import check from '@phosphor-icons/core/assets/regular/check.svg?raw';
import laptop from '@phosphor-icons/core/assets/regular/laptop.svg?raw';
import cloud from '@phosphor-icons/core/assets/regular/cloud.svg?raw';
import plus from '@phosphor-icons/core/assets/regular/plus.svg?raw';
import magnifyingGlass from '@phosphor-icons/core/assets/regular/magnifying-glass.svg?raw';
import flame from '@phosphor-icons/core/assets/regular/flame.svg?raw';
import flameFill from '@phosphor-icons/core/assets/fill/flame-fill.svg?raw';
import shareNetwork from '@phosphor-icons/core/assets/regular/share-network.svg?raw';
import downloadSimple from '@phosphor-icons/core/assets/regular/download-simple.svg?raw';
import bookOpen from '@phosphor-icons/core/assets/regular/book-open.svg?raw';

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
  lock,
  mapPin,
  appWindow,
  keyboard,
  arrowSquareOut,
  signOut,
  personArmsSpread,
  arrowRight,
  copy,
  trash,
  check,
  laptop,
  cloud,
  plus,
  magnifyingGlass,
  flame,
  flameFill,
  shareNetwork,
  downloadSimple,
  bookOpen,
};

export type IconName = keyof typeof icons;
