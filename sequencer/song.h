#pragma once
// The programmable state of the drum machine: two sixteen-step patterns for twelve tracks, how they
// alternate, tempo, accent, each instrument's knobs and the alternate-voice switches.
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "instruments/voice_params.h"

namespace kelvane::sequencer {

using audio::VoiceParams;

// The eleven instruments, in the order the notes of one step are built.
inline constexpr std::array<std::string_view, 11> INSTRUMENTS = {"BD", "SD", "LT", "MT", "HT", "RS",
                                                                 "CP", "CB", "CY", "OH", "CH"};
// The accent track, then the instruments.
inline constexpr std::array<std::string_view, 12> TRACKS = {"AC", "BD", "SD", "LT", "MT", "HT", "RS",
                                                            "CP", "CB", "CY", "OH", "CH"};
// Instrument → the voice its alternate-voice switch plays instead.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> ALT_VOICES = {{
    {"LT", "LC"}, {"MT", "MC"}, {"HT", "HC"}, {"RS", "CL"}, {"CP", "MA"},
}};
// The alternate voice of `instrument`, or empty when it has none.
std::string_view altVoiceOf(std::string_view instrument);
// The instrument whose notes `voice` plays: the code itself for an instrument, the instrument it
// stands in for for an alternate voice ("LC" -> "LT"), empty for text that is no voice code.
std::string_view instrumentOf(std::string_view voice);

inline constexpr int STEPS = 16;
inline constexpr double SWING_STRAIGHT = 50;
inline constexpr double SWING_MOST = 75;
using StepRow = std::array<bool, STEPS>;

// Track code → its sixteen on/off flags. Patterns made here hold all twelve rows; one read from
// outside may lack some, which fails only when a step needs the missing row.
using Pattern = std::map<std::string, StepRow, std::less<>>;

struct Song {
  std::vector<Pattern> patterns;  // [0] is pattern A, [1] pattern B
  std::string variation = "A";    // "A", "AB" (alternate bars, A first) or "B"; anything else acts as "A"
  double bpm = 120;               // one step is a sixteenth note
  double accent = 0.5;            // an accented step's notes are 1 + accent times louder
  // Where the second sixteenth of each eighth starts, in percent of the eighth: 50 is straight.
  double swing = SWING_STRAIGHT;
  std::map<std::string, VoiceParams, std::less<>> kit;  // instrument code → its knobs
  std::map<std::string, bool, std::less<>> alt;          // instrument code → alternate voice on; absent is off
};

Pattern emptyPattern();
// Two empty patterns, "A", 120 bpm, accent 0.5, every instrument at level 0.8 and 0.5 elsewhere.
Song defaultSong();

struct DemoRow {
  std::string_view track;
  std::initializer_list<int> steps;
};
// The steps set in pattern A of the song the machine starts with.
inline const std::array<DemoRow, 7> DEMO_PATTERN = {{
    {"BD", {0, 6, 8, 10}},
    {"SD", {4, 12}},
    {"CH", {0, 2, 4, 6, 8, 10, 12}},
    {"OH", {14}},
    {"CP", {12}},
    {"CB", {7}},
    {"AC", {0, 8}},
}};

// defaultSong with DEMO_PATTERN set in pattern A.
Song demoSong();

// The one song the panel edits and the transport plays, made by demoSong on first use. Control
// thread only.
Song& liveSong();

}  // namespace kelvane::sequencer
