// The pictures of the meetings screens that the shared icon set lacks. The
// markup is our own or the bundled icon family's, never outside text.
import arrowClockwise from '@phosphor-icons/core/assets/regular/arrow-clockwise.svg?raw';
import arrowLeft from '@phosphor-icons/core/assets/regular/arrow-left.svg?raw';
import pencil from '@phosphor-icons/core/assets/regular/pencil-simple.svg?raw';
import recordFill from '@phosphor-icons/core/assets/fill/record-fill.svg?raw';
import stopFill from '@phosphor-icons/core/assets/fill/stop-fill.svg?raw';
import users from '@phosphor-icons/core/assets/regular/users.svg?raw';
import { icons as shared } from '../icons';

const STAR_PATH =
  'M12 2.5c.5 4.6 2.2 7.6 4.6 8.5 1.2.4 2.6.6 4.9 1-2.3.4-3.7.6-4.9 1-2.4.9-4.1 3.9-4.6 8.5-.5-4.6-2.2-7.6-4.6-8.5-1.2-.4-2.6-.6-4.9-1 2.3-.4 3.7-.6 4.9-1 2.4-.9 4.1-3.9 4.6-8.5Z';
const star = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linejoin="round"><path d="${STAR_PATH}"/></svg>`;
const starFill = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="currentColor"><path d="${STAR_PATH}"/></svg>`;

const glyphs = {
  arrowClockwise,
  arrowLeft,
  pencil,
  recordFill,
  stopFill,
  users,
  star,
  starFill,
  x: shared.x,
  trash: shared.trash,
  copy: shared.copy,
  check: shared.check,
  warning: shared.warning,
  laptop: shared.laptop,
  download: shared.downloadSimple,
};

export type GlyphName = keyof typeof glyphs;

export function Glyph({ name, size = 15, class: className }: { name: GlyphName; size?: number; class?: string }) {
  return (
    <span
      class={className ? `icon ${className}` : 'icon'}
      style={{ width: `${size}px`, height: `${size}px` }}
      aria-hidden="true"
      dangerouslySetInnerHTML={{ __html: glyphs[name] }}
    />
  );
}
