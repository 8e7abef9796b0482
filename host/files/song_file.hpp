#pragma once
// The window's song files: the command line's song JSON with the file format's version and the
// master volume beside the song. The window opens only complete songs within the panel's ranges.
#include "sequencer/song.h"

#include <string>
#include <string_view>
#include <variant>

namespace kelvane::files {

// Written into every file; a file of a later version is refused rather than misread.
inline constexpr int kSongFileVersion = 1;

struct SongFile {
  sequencer::Song song;
  double masterVolume = 0.8;
};

// Why a file was refused, naming the place of the fault ("song.kit.BD.level: expected 0 to 1, got 1.5").
struct SongFileError {
  std::string text;
};

// Reads a whole file's text. Refuses what is not JSON, has the wrong shape (the command line's
// reader and messages), or is not complete and within the panel's ranges: both patterns with all
// twelve rows, every knob of all eleven instruments 0..1, accent and master volume 0..1, bpm 30..300,
// variation "A", "AB" or "B", nothing unknown. Never throws.
std::variant<SongFile, SongFileError> readSongFile(std::string_view text) noexcept;

// The file's text: pretty-printed JSON ending in a newline.
std::string songFileText(const sequencer::Song& song, double masterVolume);

}  // namespace kelvane::files
