import type { ComponentChildren } from 'preact';
import { Button } from '../controls/controls';

export function StepHeader({ title, subtitle }: { title: ComponentChildren; subtitle?: string }) {
  return (
    <header class="step-header">
      <h1 class="step-title">{title}</h1>
      {subtitle && <p class="step-subtitle">{subtitle}</p>}
    </header>
  );
}

export function StepFooter({ onBack, children }: { onBack?: () => void; children: ComponentChildren }) {
  return (
    <footer class="step-footer">
      {onBack ? (
        <Button variant="ghost" onClick={onBack}>
          Back
        </Button>
      ) : (
        <span />
      )}
      <div class="step-buttons">{children}</div>
    </footer>
  );
}
