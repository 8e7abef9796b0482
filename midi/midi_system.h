#pragma once
// Which MIDI system this machine offers, and its ports: JACK MIDI while a JACK server runs (the
// sound then goes to JACK too, so notes and audio share one clock), else the ALSA sequencer.
#include <string>
#include <vector>

namespace kelvane::midi {

enum class MidiSystem { None, Jack, Alsa };

// "JACK MIDI", "the ALSA sequencer", "none".
std::string describe(MidiSystem system);

// Asks JACK (without starting a server) and then ALSA. Never throws.
MidiSystem findMidiSystem();

// The one line to say when there is none.
inline constexpr char kNoMidiSystem[] =
    "MIDI: no MIDI system here (no JACK server runs and the ALSA sequencer cannot be opened)";

struct PortNames {
  std::vector<std::string> inputs;   // ports KELVANE can read from (other programs' outputs)
  std::vector<std::string> outputs;  // ports KELVANE can send to
};

// The ports of `system` by their full names (for JACK "client:port"). Throws std::runtime_error
// when the system cannot be asked.
PortNames listPorts(MidiSystem system);

}  // namespace kelvane::midi
