// The tempo as the panel shows and sets it: the TEMPO knob's log scale, tidy values, the readout
// that can be typed into, and tap tempo.
import { makeElement } from './controls.js';

export const MIN_BPM = 30;
export const MAX_BPM = 300;

// The TEMPO knob turns on a log scale: position v is 30 × 10^v BPM, 30 to 300 over the range.
export const bpmAt = (position) => MIN_BPM * 10 ** position;
export const positionOf = (bpm) => Math.log10(bpm / MIN_BPM);

// To 0.1 BPM and within range: what the song keeps, so a drag or a key never leaves float noise
// from the log scale (120 stays 120; 30 × 10^log10(4) would be 119.99999999999997).
export function tidyBpm(bpm) {
  return Math.min(MAX_BPM, Math.max(MIN_BPM, Math.round(bpm * 10) / 10));
}

// One key press or wheel notch of TEMPO: 1 BPM, or 0.1 with Shift, from the tempo shown.
export function nudgeTempo(position, direction, fine) {
  return positionOf(tidyBpm(tidyBpm(bpmAt(position)) + direction * (fine ? 0.1 : 1)));
}

export const readoutText = (bpm) => `${bpm.toFixed(1)} BPM`;

// A typed tempo: "120", "87.5", "120 bpm"; null for anything else or outside 30–300.
export function parseTempo(text) {
  const number = text.trim().replace(/\s*bpm$/i, '');
  if (!/^[0-9]+(\.[0-9]*)?$|^\.[0-9]+$/.test(number)) return null;
  const bpm = Number(number);
  return bpm >= MIN_BPM && bpm <= MAX_BPM ? tidyBpm(bpm) : null;
}

// Taps further apart than this start a new count.
const TAP_RESET_MS = 2000;
const TAPS_AVERAGED = 4;

// Tap tempo: each tap (its time in ms) gives the tempo of the last four taps' average spacing,
// or null until there are two.
export function makeTapTempo() {
  let taps = [];
  return (time) => {
    if (taps.length > 0 && time - taps[taps.length - 1] > TAP_RESET_MS) taps = [];
    taps.push(time);
    if (taps.length > TAPS_AVERAGED) taps.shift();
    if (taps.length < 2) return null;
    const spacing = (taps[taps.length - 1] - taps[0]) / (taps.length - 1);
    return spacing > 0 ? tidyBpm(60000 / spacing) : null;
  };
}

// The readout beside TEMPO and the TAP button. `onBpm(bpm)` is told every tempo typed or tapped;
// the returned box's show(bpm) updates the readout. Double-click or Enter on the readout types a
// tempo; Enter or leaving it takes the text, Escape keeps the tempo as it was.
export function makeTempoBox(initialBpm, onBpm) {
  const box = makeElement('div', 'tempo-box');
  const readout = makeElement('span', 'readout', readoutText(initialBpm));
  readout.tabIndex = 0;
  readout.setAttribute('role', 'textbox');
  readout.setAttribute('aria-label', 'TEMPO BPM');
  const tap = makeElement('button', 'tap', 'TAP');
  tap.setAttribute('aria-label', 'TAP tempo');
  box.append(readout, tap);

  let shown = initialBpm;
  let editing = false;
  let refusal = null;

  const show = (bpm) => {
    shown = bpm;
    if (!editing) readout.textContent = readoutText(bpm);
  };

  const clearRefusal = () => {
    refusal?.remove();
    refusal = null;
    readout.removeAttribute('aria-invalid');
  };

  const startEditing = () => {
    if (editing) return;
    clearRefusal();
    editing = true;
    readout.contentEditable = 'true';
    readout.textContent = shown.toFixed(1);
    readout.focus();
    getSelection().selectAllChildren(readout);
  };

  const finishEditing = (take) => {
    if (!editing) return;
    editing = false;
    const text = readout.textContent;
    readout.contentEditable = 'false';
    readout.removeAttribute('contenteditable');
    const bpm = take ? parseTempo(text) : null;
    if (take && bpm === null && text.trim() !== shown.toFixed(1)) {
      // Refused: the tempo stays, and the box says why until the next try.
      readout.setAttribute('aria-invalid', 'true');
      const typed = text.trim();
      refusal = makeElement(
        'span',
        'tempo-refused',
        typed === '' ? 'Type a tempo from 30 to 300' : `"${typed.slice(0, 12)}" is not a tempo: type 30 to 300`,
      );
      box.append(refusal);
    }
    readout.textContent = readoutText(shown);
    if (bpm !== null && bpm !== shown) {
      show(bpm);
      onBpm(bpm);
    }
  };

  readout.addEventListener('dblclick', startEditing);
  readout.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      if (editing) finishEditing(true);
      else startEditing();
    } else if (event.key === 'Escape' && editing) {
      event.preventDefault();
      finishEditing(false);
    }
    event.stopPropagation(); // T typed here is a digit's neighbour, not a tap
  });
  readout.addEventListener('blur', () => finishEditing(true));

  const tapTempo = makeTapTempo();
  const tapAt = (time) => {
    const bpm = tapTempo(time);
    if (bpm === null) return;
    clearRefusal();
    show(bpm);
    onBpm(bpm);
  };
  // A tap counts when it is pressed, as a beat is played.
  tap.addEventListener('pointerdown', (event) => tapAt(event.timeStamp));
  tap.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    if (!event.repeat) tapAt(event.timeStamp);
  });
  keyTap = (time) => {
    if (!editing) tapAt(time);
  };

  box.show = show;
  return box;
}

// T anywhere on the page taps the newest box's tempo (a rebuilt panel replaces the box); one
// listener for the page's life.
let keyTap = () => {};
document.addEventListener('keydown', (event) => {
  if ((event.key !== 't' && event.key !== 'T') || event.repeat) return;
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  keyTap(event.timeStamp);
});
