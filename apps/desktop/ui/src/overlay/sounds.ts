// The overlay's sound cues: short sine tones with a quick rise and an
// exponential fall, on one shared audio context.
import type { Phase } from '../contract/records';

export interface Tone {
  frequency: number;
  start: number;
  duration: number;
  peak: number;
}

export type Cue = 'start' | 'stop' | 'error' | 'notice';

const PEAK = 0.05;

export const CUES: Record<Cue, Tone[]> = {
  start: [
    { frequency: 660, start: 0, duration: 0.09, peak: PEAK },
    { frequency: 880, start: 0.07, duration: 0.12, peak: PEAK },
  ],
  stop: [
    { frequency: 880, start: 0, duration: 0.08, peak: PEAK },
    { frequency: 587, start: 0.06, duration: 0.14, peak: PEAK },
  ],
  error: [{ frequency: 330, start: 0, duration: 0.16, peak: 0.04 }],
  notice: [
    { frequency: 523.25, start: 0, duration: 0.11, peak: 0.045 },
    { frequency: 783.99, start: 0.1, duration: 0.22, peak: 0.038 },
  ],
};

/** The cue a phase change plays, if any; the same phase again plays nothing. */
export function cueForPhaseChange(previous: Phase | string, next: Phase | string): Cue | null {
  if (previous === next) return null;
  if (next === 'listening') return 'start';
  if (next === 'transcribing' && previous === 'listening') return 'stop';
  if (next === 'error') return 'error';
  return null;
}

const RISE_S = 0.012;
const FLOOR = 0.0001;
const TAIL_S = 0.02;

/** Plays cues on an audio context made on first use; silent when none can be made. */
export class CuePlayer {
  private context: AudioContext | null = null;
  private unavailable = false;

  constructor(private readonly makeContext: () => AudioContext = () => new AudioContext()) {}

  play(cue: Cue): void {
    const context = this.ensureContext();
    if (!context) return;
    try {
      const now = context.currentTime;
      for (const tone of CUES[cue]) this.schedule(context, now, tone);
    } catch {
      // A context that fails to schedule is as good as no audio output.
    }
  }

  private ensureContext(): AudioContext | null {
    if (this.unavailable) return null;
    if (!this.context) {
      try {
        this.context = this.makeContext();
      } catch {
        this.unavailable = true;
        return null;
      }
    }
    if (this.context.state === 'suspended') void this.context.resume().catch(() => {});
    return this.context;
  }

  private schedule(context: AudioContext, now: number, tone: Tone): void {
    const begin = now + tone.start;
    const end = begin + tone.duration;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = 'sine';
    oscillator.frequency.setValueAtTime(tone.frequency, begin);
    gain.gain.setValueAtTime(0, begin);
    gain.gain.linearRampToValueAtTime(tone.peak, begin + RISE_S);
    gain.gain.exponentialRampToValueAtTime(FLOOR, end);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.start(begin);
    oscillator.stop(end + TAIL_S);
  }
}
