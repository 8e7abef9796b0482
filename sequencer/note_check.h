#pragma once
// Whether notes can be built, checked before anything is rendered, with messages that name the
// field to change and what it accepts instead of the engine's complaint about a value deep in a
// voice ("…stop: the time must be a finite number (got inf)").
//
// Knob values outside 0 to 1 are used as they are; what fails is a value so far out that a voice
// would need an infinite or non-finite time, frequency or level. Each distinct voice and setting
// is built once into a scratch context; a failure is traced to the field whose default would
// build, and the accepted limit found by halving the distance between the two.
#include <string>
#include <string_view>
#include <vector>

#include "sequencer/offline_render.h"
#include "sequencer/song.h"

namespace kelvane::sequencer {

// Every note of the list that starts before `duration` and has a voice code: its time not
// negative, and its knobs and gain within what its voice can be built with. Throws RenderError
// naming the first note that fails, e.g. "notes[3] (OH at 0.5 s): p.decay 600 is beyond what an OH
// note can be built with: p.decay may be at most 512.9 (...)".
void checkNoteList(const std::vector<RenderEvent>& events, double duration, double sampleRate);

// Every instrument that sounds on a step of a pattern the song's variation plays, with its kit
// entry (when it has a level) and its alternate voice when switched on, at the gains the song
// gives it (1, and 1 + accent on accented steps). Throws SongError naming the field:
// "song.kit.BD.tone: ..." or "song.accent: ...".
void checkSongNotes(const Song& song, double sampleRate);

// Why a note the engine refused to build cannot be, in the words of the checks above: its time
// when that is no time from the start, else the field to change and the limit it has, or the
// engine's reason (`engine`) when no one field is to blame. A song's note (`inSong`) is named by
// its kit entry and the accent ("song.kit.BD.decay", "song.accent"), a list's by its own fields
// ("p.decay", "gain"); a field that is not a finite number is said to be none.
std::string whyNoteFails(std::string_view voice, std::string_view instrument, double time, const VoiceParams& params,
                         double gain, bool inSong, double sampleRate, const std::string& engine);

}  // namespace kelvane::sequencer
