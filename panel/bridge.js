// The page's end of the message bridge to the native program.

// Posts one message ({kind, ...fields}); the promise resolves with the native reply, or rejects
// with the native error text when the message is refused. Messages are handled in the order posted.
export function send(message) {
  return window.webkit.messageHandlers.kelvane.postMessage(message);
}

// The native transport reports to the page through two document events.

// handler(step): the step that is sounding now, 0 to 15, or -1 when none is.
export function onLightStep(handler) {
  document.addEventListener('kelvane:light-step', (event) => handler(event.detail));
}

// handler(running): whether the transport runs, after every start and stop.
export function onRunning(handler) {
  document.addEventListener('kelvane:running', (event) => handler(event.detail));
}
