#pragma once
// RtMidi's side of a MidiSystem: which API, and errors as exceptions rather than lines RtMidi
// prints itself. Internal to midi/.
#include <rtmidi/RtMidi.h>

#include <memory>
#include <string>

#include "midi/midi_system.h"

namespace kelvane::midi {

RtMidi::Api rtmidiApi(MidiSystem system);

// The client name other programs see the ports under.
inline constexpr char kClientName[] = "KELVANE";

// An input or output of `system`, with RtMidi's warnings kept quiet (errors still throw).
std::unique_ptr<RtMidiIn> openRtMidiIn(MidiSystem system);
std::unique_ptr<RtMidiOut> openRtMidiOut(MidiSystem system);

// The index of the port named `name` in `ports` (a full name, or for ALSA the name without its
// trailing client:port numbers); throws std::runtime_error listing the ports there are.
template <typename Ports>
unsigned findPort(Ports& ports, const std::string& name, const char* what);

}  // namespace kelvane::midi
