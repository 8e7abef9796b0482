#pragma once
// A Standard MIDI File read into a song: the drum notes on channel 10 that fall on the sixteenth
// grid of the first two bars set steps of pattern A (bar 1) and B (bar 2), each note the voice
// the percussion map gives it (an alternate voice turns its instrument's switch on); a note of
// velocity 118 or more accents its step. The first tempo sets the song's. Notes that fit no
// voice, lie off the grid, come after the second bar, sit on another channel or want an
// instrument's other voice are left out and counted. Anything that is not a well-formed MIDI file
// is refused with what is wrong and where, whatever its bytes.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sequencer/song.h"

namespace kelvane::midi {

// Velocity from which a note accents its step.
inline constexpr int kAccentFrom = 118;

class MidiFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MidiImport {
  sequencer::Song song;               // "A", or "AB" when bar 2 has notes
  bool tempoGiven = false;            // the file has a tempo (else the song's is the default)
  std::size_t notesRead = 0;          // notes put on steps
  std::vector<std::string> skipped;   // one line for each kind of note left out, with how many
};

// Throws MidiFileError.
MidiImport songFromMidi(std::string_view bytes);

}  // namespace kelvane::midi
