#include "midi/percussion_notes.h"

#include <array>

namespace kelvane::midi {
namespace {

struct NoteVoice {
  int note;
  std::string_view voice;
};

// What each note plays. Neighbouring drums of the map share a voice: both bass drums, both
// snares, the floor toms on LT, the low toms on MT, the high toms on HT, every cymbal on CY.
constexpr std::array kNotesIn{
    NoteVoice{35, "BD"}, NoteVoice{36, "BD"}, NoteVoice{37, "RS"}, NoteVoice{38, "SD"}, NoteVoice{39, "CP"},
    NoteVoice{40, "SD"}, NoteVoice{41, "LT"}, NoteVoice{42, "CH"}, NoteVoice{43, "LT"}, NoteVoice{44, "CH"},
    NoteVoice{45, "MT"}, NoteVoice{46, "OH"}, NoteVoice{47, "MT"}, NoteVoice{48, "HT"}, NoteVoice{49, "CY"},
    NoteVoice{50, "HT"}, NoteVoice{51, "CY"}, NoteVoice{56, "CB"}, NoteVoice{57, "CY"}, NoteVoice{62, "HC"},
    NoteVoice{63, "MC"}, NoteVoice{64, "LC"}, NoteVoice{70, "MA"}, NoteVoice{75, "CL"},
};

// What each voice sends: one note of those that play it, so a recording played back sounds the
// same. LT sends 43 (high floor tom): 45, the map's low tom, plays MT here.
constexpr std::array kNotesOut{
    NoteVoice{36, "BD"}, NoteVoice{38, "SD"}, NoteVoice{43, "LT"}, NoteVoice{47, "MT"}, NoteVoice{50, "HT"},
    NoteVoice{37, "RS"}, NoteVoice{39, "CP"}, NoteVoice{56, "CB"}, NoteVoice{49, "CY"}, NoteVoice{46, "OH"},
    NoteVoice{42, "CH"}, NoteVoice{64, "LC"}, NoteVoice{63, "MC"}, NoteVoice{62, "HC"}, NoteVoice{75, "CL"},
    NoteVoice{70, "MA"},
};

}  // namespace

std::string_view voiceForNote(int note) {
  for (const NoteVoice& entry : kNotesIn)
    if (entry.note == note) return entry.voice;
  return {};
}

std::optional<int> noteForVoice(std::string_view voice) {
  for (const NoteVoice& entry : kNotesOut)
    if (entry.voice == voice) return entry.note;
  return std::nullopt;
}

}  // namespace kelvane::midi
