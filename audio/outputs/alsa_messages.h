#pragma once

namespace kelvane {

// Stops ALSA's library from printing its own errors on standard error ("ALSA lib ...: open
// /dev/snd/seq failed"), for the whole process and for good: a failed ALSA probe or open is
// reported by the caller in its own words. Set once and never put back, so that a sound-device
// open on one thread cannot unsilence a MIDI probe on another. Any thread; cheap after the first call.
void silenceAlsaMessages();

}  // namespace kelvane
