#pragma once
// Input that the song rules read past without failing: what it was and where, so that a caller
// (the command line) can tell the person who wrote it.
#include <string>
#include <vector>

namespace kelvane::sequencer {

enum class IgnoredKind {
  UnknownKey,                // a key no song, pattern, kit entry, note or knob set has
  UnknownVoice,              // a note whose voice is no voice code: it adds nothing
  AltWithoutAlternateVoice,  // an "alt" switch turned on for an instrument that has no alternate voice
  UnknownVariation,          // a variation other than "A", "AB" or "B": it plays as "A"
  ExtraPattern,              // a pattern after the second: never played
};

struct IgnoredInput {
  IgnoredKind kind;
  std::string place;  // where in the input, e.g. "song.kit.BD.lvl" or "notes[3].voice"
  std::string value;  // the text ignored, where it helps (a voice code, a variation)
  std::size_t more = 0;  // further places of this kind, not listed (on the last entry kept of its kind)
};

// Places listed per kind; the rest are only counted.
inline constexpr std::size_t kIgnoredPlacesKept = 8;

using IgnoredInputs = std::vector<IgnoredInput>;

}  // namespace kelvane::sequencer
