// The page's end of the message bridge to the native program.
//
// The kinds (host/bridge/message.hpp has them with their fields and replies):
// - "state": the native song, master volume, whether the transport runs, the count of accepted
//   edits (revision) and METAL_HZ;
// - the edits: "setAccent", "setKnob", "setBpm", "setVariation", "setAlt", "setStep",
//   "setMasterVolume" (live_song.js), "setMetalHz" {values} (metal.js), each answered {revision};
// - "toggleTransport": START / STOP, answered {running};
// - "audition" {instrument}: plays the instrument once now as the song sets it, answered {voice};
// - "render" {events, duration} and "renderSong" {song, duration} (kelvane.js): the input as JSON
//   text; answered once the native side has rendered, on a worker, with {url, frames, parts,
//   framesPerPart}: the samples as raw float32 bytes, each part fetched once from url + '/' + its
//   index. Their size limit is 16 MiB of JSON; other messages may have 64 KiB.

// How much text `message` carries (the length of its strings), and where in it a value lies that
// cannot be posted: WebKit drops such a message before the native side sees it, so its promise
// would never settle. Functions and symbols are named by their path, as is any other value the
// structured clone refuses (a DOM node, a WeakMap).
function inspect(message) {
  const seen = new Set();
  let text = 0;
  const visit = (value, path) => {
    if (typeof value === 'string') text += value.length;
    if (typeof value === 'function') return `${path} is a function`;
    if (typeof value === 'symbol') return `${path} is a symbol`;
    if (value === null || typeof value !== 'object' || seen.has(value)) return null;
    seen.add(value);
    const proto = Object.getPrototypeOf(value);
    if (proto !== Object.prototype && proto !== Array.prototype && proto !== null) {
      try {
        structuredClone(value);
      } catch {
        return `${path} is ${Object.prototype.toString.call(value).slice(8, -1)}, which cannot be posted`;
      }
      return null;
    }
    for (const key of Object.keys(value)) {
      const problem = visit(value[key], Array.isArray(value) ? `${path}[${key}]` : `${path}.${key}`);
      if (problem) return problem;
    }
    return null;
  };
  const problem = visit(message, 'the message');
  return { problem, text };
}

// The text of the messages posted and not yet answered may come to this much: each one is held in
// both processes on its way, so a page that posts a long text many times at once would otherwise
// take gigabytes before the native side can refuse any of it.
export const UNANSWERED_TEXT_LIMIT = 128 * 1024 * 1024;
let unansweredText = 0;
const megabytes = (chars) => `${Math.ceil(chars / (1024 * 1024))} MiB`;

// Every message, whoever posts it, is checked here first, so every one is answered: a message
// WebKit could not carry, or one that would take the text on its way past the limit, is rejected
// on the page with the reason. The check takes the place of the handlers' own method, on their
// prototype, which every handler object shares.
const handlers = Object.getPrototypeOf(window.webkit.messageHandlers.kelvane);
const post = handlers.postMessage;
Object.defineProperty(handlers, 'postMessage', {
  value: function postMessage(message) {
    const { problem, text } = inspect(message);
    if (problem) {
      return Promise.reject(new Error(`message: cannot be posted: ${problem}; a message holds only numbers, ` +
        'text, true, false, null, lists and objects'));
    }
    if (unansweredText + text > UNANSWERED_TEXT_LIMIT) {
      return Promise.reject(new Error(`message: refused: its ${megabytes(text)} of text would take the ` +
        `messages not yet answered past the ${megabytes(UNANSWERED_TEXT_LIMIT)} they may hold together ` +
        `(${megabytes(unansweredText)} now); post it again once earlier renders have been answered`));
    }
    unansweredText += text;
    const settled = () => {
      unansweredText -= text;
    };
    const reply = post.call(this, message);
    reply.then(settled, settled);
    return reply;
  },
  writable: true,
  configurable: true,
});

// Posts one message ({kind, ...fields}); the promise resolves with the native reply, or rejects
// with the native error text when the message is refused. Messages are read in the order posted.
export function send(message) {
  return window.webkit.messageHandlers.kelvane.postMessage(message);
}

// The native transport reports to the page through three document events.

// handler(step): the step that is sounding now, 0 to 15, or -1 when none is.
export function onLightStep(handler) {
  document.addEventListener('kelvane:light-step', (event) => handler(event.detail));
}

// handler(pattern): 0 (A) or 1 (B), the pattern the step about to be lit was played from; comes
// just before that step's light.
export function onSoundingPattern(handler) {
  document.addEventListener('kelvane:sounding-pattern', (event) => handler(event.detail));
}

// handler(running): whether the transport runs, after every start and stop.
export function onRunning(handler) {
  document.addEventListener('kelvane:running', (event) => handler(event.detail));
}

// handler(external): whether the transport follows a MIDI clock from another program, which then
// starts and stops it (START / STOP here does neither).
export function onExternalSync(handler) {
  document.addEventListener('kelvane:external-sync', (event) => handler(event.detail));
}

// handler(bpm): the tempo of the MIDI clock the transport follows, as the song now plays it.
export function onFollowedTempo(handler) {
  document.addEventListener('kelvane:followed-tempo', (event) => handler(event.detail));
}
