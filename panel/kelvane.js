// The page's scripting object `kelvane`: renders of notes and songs made by the native engine, and
// the metallic bank with its shared list of frequencies.
//
//   kelvane.render(events, duration = 2)   a promise of the samples of a note list
//   kelvane.renderSong(song, duration)     a promise of the samples of a song from its first step
//   kelvane.metal(context, start, stop, freqs = METAL_HZ)   the bank's output gain, unconnected
//   kelvane.METAL_HZ                       the list the bank takes by default, live and offline
//
// A render's input is copied during the call (its JSON text is posted at once), as is METAL_HZ, so
// later changes to either do not alter it. The samples come back as bytes and are handed over as
// a plain list of numbers: the engine's float32 samples, 48000 a second, mono, unscaled. A render
// that fails rejects with an Error whose message names the note and the field, as the command line does.
import { send } from './bridge.js';
import { METAL_HZ, adoptMetalHz, metal, postMetalHz } from './metal.js';

// JSON text of what a script gave: NaN and the infinities become null, which the engine reads as
// "not a number"; undefined (and what JSON cannot hold) as null.
function jsonOf(value) {
  return JSON.stringify(value) ?? 'null';
}

// Writes the floats of a response body into samples[at, at + count) as its bytes arrive, so the
// list is being made while the rest is still on its way and no whole body is ever held. A chunk
// may end inside a sample; its last bytes wait for the next chunk. Returns how many samples came.
async function readInto(samples, at, count, body) {
  const reader = body.getReader();
  const first = at;
  const end = at + count;
  let carried = new Uint8Array(0);
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    let bytes = value;
    if (carried.length > 0 || bytes.byteOffset % 4 !== 0) {
      bytes = new Uint8Array(carried.length + value.length);
      bytes.set(carried);
      bytes.set(value, carried.length);
    }
    const whole = Math.min(bytes.length >> 2, end - at);
    const floats = new Float32Array(bytes.buffer, bytes.byteOffset, whole);
    for (let i = 0; i < whole; i += 1) samples[at + i] = floats[i];
    at += whole;
    carried = bytes.slice(whole * 4);
  }
  return at - first;
}

// The samples of a render reply: `parts` parts of `framesPerPart` frames (the last one shorter),
// each fetched once from url + "/" + its index. The next part is on its way while one is written;
// parts are written in order, as the engine keeps a list written from its start compact.
async function samplesAt({ url, frames, parts, framesPerPart }) {
  const fetchPart = (part) => {
    const response = fetch(`${url}/${part}`);
    response.catch(() => {}); // a part fetched ahead and never read must not be reported
    return response;
  };
  try {
    // A list of the right length filled in place: several times faster than Array.from.
    const samples = new Array(frames);
    let next = fetchPart(0);
    for (let part = 0; part < parts; part += 1) {
      const response = await next;
      if (part + 1 < parts) next = fetchPart(part + 1);
      if (!response.ok) throw new Error(await response.text());
      const expected = Math.min(framesPerPart, frames - part * framesPerPart);
      const arrived = await readInto(samples, part * framesPerPart, expected, response.body);
      if (arrived !== expected) throw new Error(`${arrived} of the ${expected} samples of part ${part} arrived`);
    }
    return samples;
  } catch (error) {
    throw new Error(`the ${frames} samples of the render could not be brought into the page: ${error.message}`);
  }
}

// Posts the request made by `message()` now and returns the promise of its samples.
function request(message) {
  let reply;
  try {
    postMetalHz(); // the render uses the list as the page has it now
    reply = send(message());
  } catch (error) {
    return Promise.reject(error);
  }
  return reply.then(samplesAt);
}

export function render(events, duration = 2) {
  return request(() => ({ kind: 'render', events: jsonOf(events), duration: Number(duration) }));
}

export function renderSong(song, duration) {
  return request(() => {
    const message = { kind: 'renderSong', song: jsonOf(song) };
    if (duration !== undefined) message.duration = Number(duration);
    return message;
  });
}

// Puts `kelvane` on the page's global object for the life of the page, with METAL_HZ as the
// native side has it (`state` is the reply to "state").
export function publishKelvane(state) {
  adoptMetalHz(state.metalHz);
  Object.defineProperty(globalThis, 'kelvane', {
    value: Object.freeze({ render, renderSong, metal, METAL_HZ }),
    enumerable: true,
  });
}
