#pragma once
// A MIDI file to the place -o names, as the command writes its sound files: a regular file is
// made beside the target without a name, given one only for the rename that puts it in place
// (keeping the earlier file's permissions), so a failure or a signal leaves the earlier file
// whole and nothing behind; standard output, a device or a FIFO is written in place. A folder, a
// read-only file, a file the command reads and a terminal are refused before anything is written.
#include <string>
#include <vector>

#include "audiofile/output_target.h"

namespace kelvane::cli {

// Whether the output is a MIDI file: --format mid (or midi), else -o's extension .mid or .midi.
bool isMidiOutput(const std::string& path, const std::string* format);

// What people call the target ("standard output" for "-"); throws std::runtime_error naming it.
std::string writeMidiOutput(const std::string& path, const std::string& bytes, const std::vector<InputIdentity>& inputs);

}  // namespace kelvane::cli
