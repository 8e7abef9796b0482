// What the native transport shows on the panel: the sounding step and whether it runs.
import { onLightStep, onRunning } from './bridge.js';

// Takes the buttons through a getter, as a rebuilt panel has new ones.
export function showTransport(stepButtons, startButton) {
  // Exactly the sounding step carries "now"; -1 (stopped) leaves none.
  onLightStep((step) => {
    stepButtons.forEach((button, index) => button.classList.toggle('now', index === step));
  });
  onRunning((running) => {
    startButton().setAttribute('aria-pressed', running === true ? 'true' : 'false');
  });
}
