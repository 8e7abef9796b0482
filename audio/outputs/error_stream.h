#pragma once

namespace kelvane {

// Makes std::cerr, which RtAudio and RtMidi print their notices on, write to standard error with
// thread cancellation held off. RtAudio's JACK back end prints "the Jack server is shutting down
// this client" on JACK's thread while a thread it has just started closes the client, which
// cancels that JACK thread: a cancellation acted on inside the stream's code can end the whole
// program ("terminate called without an active exception"). Held off there, it is acted on once
// the notice is out, at libjack's next cancellation point. Once for the process; any thread.
void makeErrorStreamCancellationSafe();

}  // namespace kelvane
