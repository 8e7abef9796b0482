// The metallic bank that the hi-hats and the cymbal are made of, built on any Web Audio context,
// and METAL_HZ, the frequencies it takes when given none.
//
// METAL_HZ is one list shared with the native engine: the page's copy is the one to change, and
// every change of it is posted whole ("setMetalHz"), so every note built after it, live or in a
// render, uses the new list. Changes made together (a sort, a splice) are posted once, at the end
// of the script's turn, or before a render request if one comes first, so messages keep their order.
import { send } from './bridge.js';

const frequencies = [205.3, 304.4, 369.6, 522.7, 540, 800];
let unsent = false;

// An entry as the engine takes it: its number, or not a number (NaN, posted as null).
function asNumber(value) {
  try {
    return Number(value);
  } catch {
    return NaN;
  }
}

// Posts the list now if it changed since it was last posted.
export function postMetalHz() {
  if (!unsent) return;
  unsent = false;
  send({ kind: 'setMetalHz', values: Array.from(frequencies, asNumber) }).catch(() => {});
}

function changed() {
  if (unsent) return;
  unsent = true;
  queueMicrotask(postMetalHz);
}

// An array (Array.isArray holds), written through like any other.
export const METAL_HZ = new Proxy(frequencies, {
  set(list, key, value) {
    const done = Reflect.set(list, key, value);
    changed();
    return done;
  },
  defineProperty(list, key, descriptor) {
    const done = Reflect.defineProperty(list, key, descriptor);
    changed();
    return done;
  },
  deleteProperty(list, key) {
    const done = Reflect.deleteProperty(list, key);
    changed();
    return done;
  },
});

// Takes the native list as the page's (a reloaded page finds it as the last page left it).
export function adoptMetalHz(values) {
  frequencies.length = 0;
  for (const value of values) frequencies.push(value === null ? NaN : value);
}

// The bank: one square oscillator per frequency, each started up to one of its periods early (never
// before 0) so it stands at a random point of its cycle at `start`, summed into a gain that opens
// from 0 to 1/n over the first millisecond. Returns that gain, connected to nothing.
export function metal(context, start, stop, freqs = METAL_HZ) {
  const mix = context.createGain();
  mix.gain.value = 0;
  mix.gain.setValueAtTime(0, start);
  mix.gain.linearRampToValueAtTime(1 / freqs.length, start + 0.001);
  for (const f of freqs) {
    const r = Math.random();
    const oscillator = context.createOscillator();
    oscillator.type = 'square';
    oscillator.frequency.value = f;
    oscillator.start(Math.max(0, start - r / f));
    oscillator.stop(stop);
    oscillator.connect(mix);
  }
  return mix;
}
