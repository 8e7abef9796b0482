// The values a new song starts with, as the native side's default song has them: where a
// double-click returns a knob.

export const DEFAULT_BPM = 120;
export const DEFAULT_ACCENT = 0.5;
export const DEFAULT_MASTER_VOLUME = 0.8;

// An instrument's knob: its level 0.8, every other field 0.5.
export function defaultKnobValue(field) {
  return field === 'level' ? 0.8 : 0.5;
}
