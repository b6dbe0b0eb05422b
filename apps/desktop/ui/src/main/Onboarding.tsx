import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { EngineStep } from '../onboarding/EngineStep';
import { PermissionsStep } from '../onboarding/PermissionsStep';
import { STEPS, nextStep, previousStep, type Step } from '../onboarding/steps';
import { TryStep } from '../onboarding/TryStep';
import { WelcomeStep } from '../onboarding/WelcomeStep';
import { useSettings } from '../sources/settings';
import { dragWindow } from './drag';
import { ErrorToast } from './Toast';

/**
 * The first-run steps, shown until the settings say onboarded. The try step
 * calls `onComplete` once the core has stored the completion.
 */
export function Onboarding({ onComplete }: { onComplete: () => void }) {
  const [step, setStep] = useState<Step>('welcome');
  const next = () => setStep(nextStep);
  const back = () => setStep(previousStep);
  const at = STEPS.indexOf(step);

  // A refused change is shown on the step where it happened and goes with
  // it, so the main layout never opens on an old refusal.
  const { error, clearError } = useSettings();
  const clear = useRef(clearError);
  clear.current = clearError;
  const dismiss = useCallback(() => clear.current(), []);
  useEffect(() => dismiss, [step, dismiss]);

  return (
    <div class="onboarding" data-screen="onboarding" data-step={step}>
      <div class="onboarding-top" onMouseDown={dragWindow}>
        <ol class="step-dots" aria-label="Setup progress">
          {STEPS.map((name, i) => (
            <li
              key={name}
              class={i === at ? 'step-dot step-current' : i < at ? 'step-dot step-done' : 'step-dot'}
              aria-current={i === at ? 'step' : undefined}
            />
          ))}
        </ol>
      </div>
      <div class="onboarding-scroll">
        <div class="onboarding-column" key={step}>
          {step === 'welcome' && <WelcomeStep onNext={next} />}
          {step === 'permissions' && <PermissionsStep onNext={next} onBack={back} />}
          {step === 'engine' && <EngineStep onNext={next} onBack={back} />}
          {step === 'try' && <TryStep onBack={back} onComplete={onComplete} />}
        </div>
      </div>
      <ErrorToast error={error} onDismiss={dismiss} />
    </div>
  );
}
