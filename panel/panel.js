// The front panel: three bands of controls, each tied to the live song or to the transport.
import { makeButton, makeColumn, makeElement, makeKnob } from './controls.js';
import {
  audition,
  flipStep,
  liveSong,
  setAccent,
  setBpm,
  setKnob,
  setMasterVolume,
  setVariation,
  showPattern,
  toggleAlt,
  toggleTransport,
  whenResynced,
} from './live_song.js';
import { DEFAULT_ACCENT, DEFAULT_BPM, DEFAULT_MASTER_VOLUME, defaultKnobValue } from './song_defaults.js';
import { bpmAt, makeTempoBox, nudgeTempo, positionOf, tidyBpm } from './tempo.js';
import { ALT_VOICES, TRACKS } from './tracks.js';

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

// The track whose steps the step buttons show and edit: INSTRUMENT SELECT or a label under the
// steps chooses it.
let selectedTrack = 'BD';

// The pattern the step buttons edit while the variation is "AB" (0 = A, 1 = B), as the pattern
// indicator chose it; under "A" and "B" the variation decides.
let abPattern = 0;

// The sixteen step buttons in step order, START / STOP and the pattern indicator's A and B. The
// native transport's display sets their class "now" and START / STOP's aria-pressed.
export const stepButtons = [];
export let startButton = null;
let tempoReadout = null;
let tempoKnob = null;

// The tempo of a MIDI clock the transport follows: the song's view, the readout and the TEMPO
// knob show it (the native song has it already; nothing is posted back).
export function showFollowedTempo(bpm) {
  liveSong.bpm = bpm;
  tempoReadout?.show(bpm);
  tempoKnob?.setValue(positionOf(bpm));
}
export const patternButtons = [];

// The labels under step cells 1 to 12, in TRACKS order, and INSTRUMENT SELECT.
const trackLabels = [];
let selectKnob = null;

// The step buttons show and edit pattern A under "A", B under "B" and the chosen one under "AB",
// decided afresh from the song each time.
function editedPattern() {
  if (liveSong.variation === 'AB') return abPattern;
  return liveSong.variation === 'B' ? 1 : 0;
}

// A track's label names the voice that plays on it: the alternate voice's code when switched on.
function voiceLabel(track) {
  return liveSong.alt[track] === true && ALT_VOICES[track] ? ALT_VOICES[track] : track;
}

// Redraws the step buttons from the edited pattern's row of the selected track, the labels (the
// selected one lit) and the pattern indicator.
export function refreshSteps() {
  const pattern = editedPattern();
  const row = liveSong.patterns[pattern][selectedTrack];
  stepButtons.forEach((button, index) => {
    button.setAttribute('aria-pressed', row[index] === true ? 'true' : 'false');
  });
  trackLabels.forEach((label, index) => {
    label.textContent = voiceLabel(TRACKS[index]);
    label.classList.toggle('selected', TRACKS[index] === selectedTrack);
  });
  patternButtons.forEach((button, index) => {
    button.setAttribute('aria-pressed', index === pattern ? 'true' : 'false');
    button.disabled = liveSong.variation !== 'AB';
  });
  showPattern(pattern);
}

function selectTrack(track) {
  selectedTrack = track;
  refreshSteps();
}

// Under an alternate switch: the voice each way selects, the upper one for up (on), the one that
// plays lit.
function switchCaption(title, altTitle, on) {
  const caption = makeElement('div', 'switch-caption');
  const up = makeElement('span', on ? 'lit' : '', `▲ ${altTitle}`);
  const down = makeElement('span', on ? '' : 'lit', `▼ ${title}`);
  caption.append(up, down);
  caption.show = (nowOn) => {
    up.className = nowOn ? 'lit' : '';
    down.className = nowOn ? '' : 'lit';
  };
  return caption;
}

function instrumentColumn({ code, title, knobs, altTitle }) {
  const controls = knobs.map((field) =>
    makeKnob(
      `${title} ${field}`,
      field.toUpperCase(),
      field === 'level' ? 'orange' : 'cream',
      liveSong.kit[code][field],
      (value) => setKnob(code, field, value),
      0,
      1,
      0.05,
      undefined,
      { defaultValue: defaultKnobValue(field) },
    ),
  );
  if (altTitle) {
    const on = liveSong.alt[code] === true;
    const caption = switchCaption(title, altTitle, on);
    controls.push(
      makeButton('switch', altTitle, on, (button) => {
        const nowOn = toggleAlt(code);
        button.setAttribute('aria-pressed', nowOn ? 'true' : 'false');
        caption.show(nowOn);
        refreshSteps();
      }),
      caption,
    );
  }
  const column = makeColumn(altTitle ? `${title} / ${altTitle}` : title, controls);
  // The name plate plays the instrument once, as the song sets it now.
  const plate = column.firstChild;
  plate.classList.add('audition');
  plate.title = `Click to hear ${title}`;
  plate.addEventListener('click', () => audition(code));
  return column;
}

function topBand(masterVolume) {
  const top = makeElement('section', 'top');
  top.append(
    makeColumn('ACCENT', [
      makeKnob('ACCENT level', 'LEVEL', 'grey', liveSong.accent, setAccent, 0, 1, 0.05, undefined, {
        defaultValue: DEFAULT_ACCENT,
      }),
    ]),
    ...PANEL_COLUMNS.map(instrumentColumn),
    makeColumn('MASTER VOLUME', [
      makeKnob('MASTER volume', 'VOLUME', 'grey', masterVolume, setMasterVolume, 0, 1, 0.05, undefined, {
        defaultValue: DEFAULT_MASTER_VOLUME,
      }),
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
  // Stands over its caption like a knob, with the pattern indicator under it.
  const wrap = makeElement('div', 'knob-wrap');
  wrap.append(group, makeElement('span', 'knob-label', 'BASIC / VARIATION'), patternIndicator());
  return wrap;
}

// A and B: lit ("now") for the pattern sounding while the transport runs, pressed for the one
// the steps edit; under "AB" a click chooses which one that is.
function patternIndicator() {
  const group = makeElement('div', 'patterns');
  group.setAttribute('role', 'group');
  group.setAttribute('aria-label', 'PATTERN');
  for (const [index, name] of ['A', 'B'].entries()) {
    const button = makeButton('pat', `Pattern ${name}`, false, () => {
      abPattern = index;
      refreshSteps();
    });
    button.textContent = name;
    patternButtons.push(button);
  }
  group.append(...patternButtons);
  return group;
}

function bottomBand(running) {
  let tempoBox = null;
  const tempo = makeKnob(
    'TEMPO',
    'TEMPO',
    'grey tempo',
    positionOf(liveSong.bpm),
    (position) => {
      const bpm = tidyBpm(bpmAt(position));
      setBpm(bpm);
      tempoBox.show(bpm);
    },
    0,
    1,
    0.01,
    (position) => `${Math.round(bpmAt(position))} BPM`,
    { defaultValue: positionOf(DEFAULT_BPM), nudge: nudgeTempo },
  );
  tempoBox = makeTempoBox(liveSong.bpm, (bpm) => {
    setBpm(bpm);
    tempo.setValue(positionOf(bpm));
  });
  tempoReadout = tempoBox;
  tempoKnob = tempo;

  // Pressing it only asks the native transport; the button's look follows what the transport reports.
  startButton = makeButton('start', 'START / STOP', running, () => toggleTransport());
  startButton.textContent = 'START / STOP';

  const select = makeKnob(
    'INSTRUMENT SELECT',
    'INSTRUMENT SELECT',
    'grey select',
    TRACKS.indexOf(selectedTrack),
    (position) => selectTrack(TRACKS[position]),
    0,
    TRACKS.length - 1,
    1,
    (position) => TRACKS[position],
  );
  selectKnob = select;

  const controls = makeElement('div', 'controls');
  controls.append(tempo, tempoBox, variationSelector(), startButton, select);

  const steps = makeElement('div', 'steps');
  for (let index = 0; index < 16; index += 1) {
    const button = makeButton('step', `Step ${index + 1}`, false, () => {
      flipStep(editedPattern(), selectedTrack, index);
      refreshSteps();
    });
    button.append(makeElement('span', 'led'));
    stepButtons.push(button);
    const label = makeElement('span', 'inst', TRACKS[index] ?? '');
    if (index < TRACKS.length) {
      // Choosing a track here turns INSTRUMENT SELECT to it, as if it had been turned there.
      label.addEventListener('click', () => {
        selectKnob.setValue(index);
        selectTrack(TRACKS[index]);
      });
      trackLabels.push(label);
    }
    const cell = makeElement('div', 'cell');
    cell.append(makeElement('span', 'num', String(index + 1)), button, label);
    steps.append(cell);
  }

  const bottom = makeElement('section', 'bottom');
  bottom.append(controls, steps);
  return bottom;
}

// Builds the panel into `root` from the song view and the native output state ({masterVolume,
// running}), once. Every element is made and the step buttons drawn before anything is shown, so
// the panel appears complete. Knobs take their positions here; afterwards only a typed or tapped
// tempo (TEMPO) and a clicked label (INSTRUMENT SELECT) move one from outside.
export function buildPanel(root, { masterVolume, running }) {
  const bands = [topBand(masterVolume), brandBand(), bottomBand(running)];
  refreshSteps();
  whenResynced(refreshSteps);
  root.append(...bands);
}

// Builds the panel again from a song that replaced the live one; the selected track stays.
export function rebuildPanel(root, state) {
  stepButtons.length = 0;
  patternButtons.length = 0;
  trackLabels.length = 0;
  const old = [...root.children];
  buildPanel(root, state);
  for (const band of old) band.remove();
}
