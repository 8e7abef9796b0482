#pragma once
// A song as JSON text laid out for people to edit: every field, the tracks in panel order, one
// line per row of sixteen steps with the steps in columns, one line per kit entry. Reading it back
// gives the same song (alternate-voice switches that were absent read back as false).
#include <string>

#include "sequencer/song.h"

namespace kelvane::cli {

std::string songTemplate(const sequencer::Song& song);

}  // namespace kelvane::cli
