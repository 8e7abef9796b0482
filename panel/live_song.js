// The page's view of the live song, and the edits the panel makes to it.
//
// Why the view never drifts from the native song: the song has one writer, the panel. Every edit
// writes the view in place and posts the same edit as a message; the native side applies messages
// one at a time in the order they were posted and never changes the song on its own, so both sides
// apply the same edits in the same order. A refused edit changes nothing natively but has already
// been written into the view; then the page fetches "state" again and replaces the view with it.
// The reply reflects every message posted before the request, so the edits posted while it was on
// its way are written over it once more, as the native side applies them after answering it.
// The one change the page does not make: a song opened from the File menu replaces the native song
// whole; the page is told ('kelvane:song-replaced') and loads its view again (main.js).
import { send } from './bridge.js';

// Replaced field by field from the native state, so everyone holding it reads the new song.
export const liveSong = { patterns: [], variation: 'A', bpm: 120, accent: 0.5, swing: 50, kit: {}, alt: {} };

// The output's master volume: native transport state, not part of the song.
export let masterVolume = 0.8;

// How each edit message writes the view; the same message is what the native side applies.
const APPLY = {
  setAccent: ({ value }) => {
    liveSong.accent = value;
  },
  setKnob: ({ instrument, field, value }) => {
    liveSong.kit[instrument][field] = value;
  },
  setBpm: ({ value }) => {
    liveSong.bpm = value;
  },
  setVariation: ({ value }) => {
    liveSong.variation = value;
  },
  setAlt: ({ instrument, on }) => {
    liveSong.alt[instrument] = on;
  },
  setStep: ({ pattern, track, step, on }) => {
    liveSong.patterns[pattern][track][step] = on;
  },
  setMasterVolume: ({ value }) => {
    masterVolume = value;
  },
};

// One list per outstanding "state" request: the edits posted since it was sent.
const postedSinceRequest = new Set();
let afterResync = () => {};

// Fetches the native state into the view; resolves with the whole reply
// ({song, masterVolume, running, revision}).
export async function loadLiveSong() {
  const posted = [];
  postedSinceRequest.add(posted);
  try {
    const state = await send({ kind: 'state' });
    Object.assign(liveSong, state.song);
    masterVolume = state.masterVolume;
    for (const message of posted) APPLY[message.kind](message);
    return state;
  } finally {
    postedSinceRequest.delete(posted);
  }
}

// What must be redrawn once the view has been replaced after a refused edit.
export function whenResynced(redraw) {
  afterResync = redraw;
}

function resync() {
  loadLiveSong().then(
    () => afterResync(),
    () => {}, // the panel reports nothing; the next refused edit tries again
  );
}

function edit(message) {
  APPLY[message.kind](message);
  for (const posted of postedSinceRequest) posted.push(message);
  send(message).catch(resync);
}

export function setAccent(value) {
  edit({ kind: 'setAccent', value });
}

export function setKnob(instrument, field, value) {
  edit({ kind: 'setKnob', instrument, field, value });
}

export function setBpm(value) {
  edit({ kind: 'setBpm', value });
}

export function setVariation(value) {
  edit({ kind: 'setVariation', value });
}

// Flips the instrument's alternate voice (an absent entry is off); returns the new setting.
export function toggleAlt(instrument) {
  const on = liveSong.alt[instrument] !== true;
  edit({ kind: 'setAlt', instrument, on });
  return on;
}

// Flips one step of one track of pattern 0 (A) or 1 (B).
export function flipStep(pattern, track, step) {
  const on = liveSong.patterns[pattern][track][step] !== true;
  edit({ kind: 'setStep', pattern, track, step, on });
}

export function setMasterVolume(value) {
  edit({ kind: 'setMasterVolume', value });
}

// Plays one instrument once, as the song sets it now; not an edit. A refusal (no sound device)
// is reported on the console, as there is nothing on the panel to put right.
export function audition(instrument) {
  send({ kind: 'audition', instrument }).catch((error) => console.warn(`audition of ${instrument}: ${error.message}`));
}

// Tells the native side which pattern the step buttons show (the Edit menu's Cut, Copy, Paste and
// Clear Pattern act on it), when it changes; not an edit.
let shownPattern = null;
export function showPattern(pattern) {
  if (pattern === shownPattern) return;
  shownPattern = pattern;
  send({ kind: 'showPattern', pattern }).catch(() => {
    shownPattern = null;
  });
}

// Starts or stops the transport. The native transport alone decides and tells the page through
// 'kelvane:running'; a refused request changed nothing, so there is nothing to redraw.
export function toggleTransport() {
  send({ kind: 'toggleTransport' }).catch(() => {});
}
