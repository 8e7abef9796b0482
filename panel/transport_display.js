// What the native transport shows on the panel: the sounding step, the pattern it is played from
// and whether it runs.
import { onExternalSync, onLightStep, onRunning, onSoundingPattern } from './bridge.js';

// Takes the buttons through getters or live lists, as a rebuilt panel has new ones.
// `externalSync`: whether an external MIDI clock drives the transport as the panel starts.
export function showTransport(stepButtons, startButton, patternButtons, externalSync = false) {
  // The pattern comes just before its step's light and is shown with it, so A and B change over
  // exactly as step 1 lights.
  let nextPattern = -1;
  onSoundingPattern((pattern) => {
    nextPattern = pattern;
  });
  // Exactly the sounding step carries "now"; -1 (stopped) leaves none, and no pattern either.
  onLightStep((step) => {
    stepButtons.forEach((button, index) => button.classList.toggle('now', index === step));
    const pattern = step < 0 ? -1 : nextPattern;
    patternButtons.forEach((button, index) => button.classList.toggle('now', index === pattern));
  });
  onRunning((running) => {
    startButton().setAttribute('aria-pressed', running === true ? 'true' : 'false');
  });
  // Under an external clock START / STOP is the sender's: the button greys (on the document, so a
  // rebuilt panel's button greys too) and the native side refuses it.
  const showSync = (external) => document.documentElement.toggleAttribute('data-external-sync', external === true);
  showSync(externalSync);
  onExternalSync(showSync);
}
