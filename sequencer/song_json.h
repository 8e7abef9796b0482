#pragma once
// The JSON forms of a song and of a note list.
//
// A song is an object with any of the fields `patterns`, `variation`, `bpm`, `accent`, `kit`, `alt`
// (and `version`, a whole number, and `masterVolume`, a number, which a song file carries and a
// render reads past);
// each field given replaces the default song's field whole, fields not given keep their defaults,
// and `null` stands for the empty song. A pattern is an object of track codes, each an array of
// sixteen booleans; a kit maps instrument codes to objects of knob numbers.
//
// A note list is an array of notes {"voice": "BD", "time": 0, "p": {"tone": 0.2}, "gain": 1.5}
// (`p` and `gain` optional).
//
// Input of the wrong shape fails with FormatError naming what is wrong and where (for example
// "song.patterns[1].SD[3]: expected true or false, got \"yes\""). Parts a song may lack (a row, a
// kit entry, a level) are not errors here: a render fails when a step needs one. What the rules
// read past (unknown keys and voice codes, a switch for an instrument without an alternate voice,
// another variation, a third pattern) is listed in `ignored` when the caller passes a list.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sequencer/ignored_input.h"
#include "sequencer/offline_render.h"
#include "sequencer/song.h"

namespace kelvane::sequencer {

Song songFromJson(const nlohmann::json& json, IgnoredInputs* ignored = nullptr);
nlohmann::json songToJson(const Song& song);

std::vector<RenderEvent> eventsFromJson(const nlohmann::json& json, IgnoredInputs* ignored = nullptr);
nlohmann::json eventsToJson(const std::vector<RenderEvent>& events);

// Parse text first; a syntax error is a FormatError naming the line and column.
Song parseSong(std::string_view text, IgnoredInputs* ignored = nullptr);
std::vector<RenderEvent> parseEvents(std::string_view text, IgnoredInputs* ignored = nullptr);

}  // namespace kelvane::sequencer
