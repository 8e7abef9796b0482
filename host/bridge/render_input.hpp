#pragma once
// What a page script hands `render` and `renderSong`, read the way the script itself would use it.
//
// A render fails only where the engine or the scheduler fails, so these readers refuse nothing but
// a note list that is not a list. Any other value of the wrong type counts as not given, or, where
// a number belongs (a time, a gain, a knob, the tempo, the accent), as "not a number", which the
// engine then refuses if a note needs it; the render fails naming the note and the field as the
// command line does ("notes[2] (OH at NaN s): time NaN is not a number; ...", "song.kit.BD.tone
// NaN is not a finite number (...)"). So a note that is not an object, or whose voice is not a
// text, adds nothing (no voice code); a time given as null or text fails the note that has it.
// Step flags and alternate-voice switches are on when the script would count them as true. A swing
// that is a number is held to 50..75; anything else plays straight.
#include "sequencer/offline_render.h"
#include "sequencer/song.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace kelvane::bridge {

// Throws sequencer::RenderError when `list` is not an array.
std::vector<sequencer::RenderEvent> notesFromPage(const nlohmann::json& list);

// The default song with each field the page's song holds put in place of the default field, whole.
// A song that is not an object (null, a number) counts as an empty one. A field of the wrong shape
// stands as the script would find it: patterns that are not a list give no pattern, a pattern that
// is not an object no rows, a row that is not a list no row, a kit that is not an object no entries;
// the render fails when a step needs what is missing.
sequencer::Song songFromPage(const nlohmann::json& song);

}  // namespace kelvane::bridge
