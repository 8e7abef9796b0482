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
