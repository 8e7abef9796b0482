// The front panel: three bands of controls, each tied to the live song or to the transport.
import { makeButton, makeColumn, makeElement, makeKnob } from './controls.js';
import {
  flipStep,
  liveSong,
  setAccent,
  setBpm,
  setKnob,
  setMasterVolume,
  setVariation,
  toggleAlt,
  toggleTransport,
  whenResynced,
} from './live_song.js';
import { TRACKS } from './tracks.js';

// The instrument columns of the top row, in the order of INSTRUMENTS. `knobs` are the fields of
// the instrument's settings that the panel sets; `altTitle` names its alternate voice.
export const PANEL_COLUMNS = Object.freeze([
  { code: 'BD', title: 'BASS DRUM', knobs: ['level', 'tone', 'decay'] },
  { code: 'SD', title: 'SNARE DRUM', knobs: ['level', 'tone', 'snappy'] },
  { code: 'LT', title: 'LOW TOM', knobs: ['level', 'tuning'], altTitle: 'LOW CONGA' },
  { code: 'MT', title: 'MID TOM', knobs: ['level', 'tuning'], altTitle: 'MID CONGA' },
  { code: 'HT', title: 'HI TOM', knobs: ['level', 'tuning'], altTitle: 'HI CONGA' },
  { code: 'RS', title: 'RIM SHOT', knobs: ['level'], altTitle: 'CLAVES' },
  { code: 'CP', title: 'HAND CLAP', knobs: ['level'], altTitle: 'MARACAS' },
  { code: 'CB', title: 'COW BELL', knobs: ['level'] },
  { code: 'CY', title: 'CYMBAL', knobs: ['level', 'tone', 'decay'] },
  { code: 'OH', title: 'OPEN HIHAT', knobs: ['level', 'decay'] },
  { code: 'CH', title: 'CLSD HIHAT', knobs: ['level'] },
]);

const VARIATIONS = ['A', 'AB', 'B'];

// The tempo knob turns on a log scale: position v is 30 × 10^v BPM, 30 to 300 over the range.
const bpmAt = (position) => 30 * 10 ** position;
const positionOf = (bpm) => Math.log10(bpm / 30);

// The track whose steps the step buttons show and edit; only INSTRUMENT SELECT changes it.
let selectedTrack = 'BD';

// The sixteen step buttons in step order, and START / STOP. The native transport's display sets
// their class "now" and its aria-pressed.
export const stepButtons = [];
export let startButton = null;

// The step buttons show and edit pattern B under variation "B", pattern A otherwise ("AB" too),
// decided afresh from the song each time.
function editedPattern() {
  return liveSong.variation === 'B' ? 1 : 0;
}

// Redraws the step buttons from the edited pattern's row of the selected track.
export function refreshSteps() {
  const row = liveSong.patterns[editedPattern()][selectedTrack];
  stepButtons.forEach((button, index) => {
    button.setAttribute('aria-pressed', row[index] === true ? 'true' : 'false');
  });
}

function instrumentColumn({ code, title, knobs, altTitle }) {
  const controls = knobs.map((field) =>
    makeKnob(
      `${title} ${field}`,
      field.toUpperCase(),
      field === 'level' ? 'orange' : 'cream',
      liveSong.kit[code][field],
      (value) => setKnob(code, field, value),
    ),
  );
  if (altTitle) {
    const on = liveSong.alt[code] === true;
    controls.push(
      makeButton('switch', altTitle, on, (button) => {
        button.setAttribute('aria-pressed', toggleAlt(code) ? 'true' : 'false');
      }),
    );
  }
  return makeColumn(altTitle ? `${title} / ${altTitle}` : title, controls);
}

function topBand(masterVolume) {
  const top = makeElement('section', 'top');
  top.append(
    makeColumn('ACCENT', [makeKnob('ACCENT level', 'LEVEL', 'grey', liveSong.accent, setAccent)]),
    ...PANEL_COLUMNS.map(instrumentColumn),
    makeColumn('MASTER VOLUME', [
      makeKnob('MASTER volume', 'VOLUME', 'grey', masterVolume, setMasterVolume),
    ]),
  );
  return top;
}

function brandBand() {
  const brand = makeElement('header', 'brand');
  brand.append(
    makeElement('span', 'script', 'Kelvane'),
    makeElement('span', 'model', 'KV-16'),
    makeElement('span', 'cc', 'Rhythm Synthesizer'),
  );
  return brand;
}

function variationSelector() {
  const group = makeElement('div', 'variation');
  group.setAttribute('role', 'group');
  group.setAttribute('aria-label', 'BASIC / VARIATION');
  const buttons = VARIATIONS.map((variation) => {
    const button = makeButton('var', `Variation ${variation}`, liveSong.variation === variation, (clicked) => {
      setVariation(variation);
      for (const other of buttons) other.setAttribute('aria-pressed', other === clicked ? 'true' : 'false');
      refreshSteps();
    });
    button.textContent = variation;
    return button;
  });
  group.append(...buttons);
  // Stands over its caption like a knob.
  const wrap = makeElement('div', 'knob-wrap');
  wrap.append(group, makeElement('span', 'knob-label', 'BASIC / VARIATION'));
  return wrap;
}

function bottomBand(running) {
  const tempo = makeKnob(
    'TEMPO',
    'TEMPO',
    'grey tempo',
    positionOf(liveSong.bpm),
    (position) => setBpm(bpmAt(position)),
    0,
    1,
    0.01,
    (position) => `${Math.round(bpmAt(position))} BPM`,
  );

  // Pressing it only asks the native transport; the button's look follows what the transport reports.
  startButton = makeButton('start', 'START / STOP', running, () => toggleTransport());
  startButton.textContent = 'START / STOP';

  const select = makeKnob(
    'INSTRUMENT SELECT',
    'INSTRUMENT SELECT',
    'grey select',
    TRACKS.indexOf(selectedTrack),
    (position) => {
      selectedTrack = TRACKS[position];
      refreshSteps();
    },
    0,
    TRACKS.length - 1,
    1,
    (position) => TRACKS[position],
  );

  const controls = makeElement('div', 'controls');
  controls.append(tempo, variationSelector(), startButton, select);

  const steps = makeElement('div', 'steps');
  for (let index = 0; index < 16; index += 1) {
    const button = makeButton('step', `Step ${index + 1}`, false, () => {
      flipStep(editedPattern(), selectedTrack, index);
      refreshSteps();
    });
    button.append(makeElement('span', 'led'));
    stepButtons.push(button);
    const cell = makeElement('div', 'cell');
    cell.append(
      makeElement('span', 'num', String(index + 1)),
      button,
      makeElement('span', 'inst', TRACKS[index] ?? ''),
    );
    steps.append(cell);
  }

  const bottom = makeElement('section', 'bottom');
  bottom.append(controls, steps);
  return bottom;
}

// Builds the panel into `root` from the song view and the native output state ({masterVolume,
// running}), once. Every element is made and the step buttons drawn before anything is shown, so
// the panel appears complete. Knobs take their positions here and are never set from outside again.
export function buildPanel(root, { masterVolume, running }) {
  const bands = [topBand(masterVolume), brandBand(), bottomBand(running)];
  refreshSteps();
  whenResynced(refreshSteps);
  root.append(...bands);
}

// Builds the panel again from a song that replaced the live one; the selected track stays.
export function rebuildPanel(root, state) {
  stepButtons.length = 0;
  const old = [...root.children];
  buildPanel(root, state);
  for (const band of old) band.remove();
}
