import { startDragging } from '../bridge';

const INTERACTIVE = 'button, a, input, textarea, select, label, [role="switch"], [data-no-drag]';

/**
 * Mouse-down handler for window drag regions: a press on the region itself
 * (not on a control inside it) moves the window.
 */
export function dragWindow(event: MouseEvent): void {
  if (event.button !== 0) return;
  const target = event.target as Element | null;
  if (target?.closest(INTERACTIVE)) return;
  event.preventDefault();
  startDragging();
}
