#pragma once
// The window's song files: the command line's song JSON with the file format's version and the
// master volume beside the song. The window opens every song the command line renders; what the
// panel cannot show as it stands is brought into the panel's ranges and said.
#include "sequencer/song.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvane::files {

// Written into every file; a file of a later version is refused rather than misread. A file
// without one is of version 1 (the command line's songs carry none).
inline constexpr int kSongFileVersion = 1;
// The master volume of a song that gives none.
inline constexpr double kDefaultMasterVolume = 0.8;

struct SongFile {
  sequencer::Song song;  // complete: both patterns with all twelve rows, all eleven kit entries
  double masterVolume = kDefaultMasterVolume;
  // Values moved into the panel's ranges, each "song.bpm 400 → 300".
  std::vector<std::string> adjusted;
  // What the rules read past (unknown keys, a third pattern, ...), one line per kind.
  std::vector<std::string> ignored;
  // The song differs from the file: a save would write something else.
  bool changed() const { return !adjusted.empty() || !ignored.empty(); }
};

// Why a file was refused, naming the place of the fault ("song.kit.BD.level: expected a number").
struct SongFileError {
  std::string text;
};

// Reads a whole file's text. Refuses what is not JSON, has the wrong shape (the command line's
// reader and messages), is of a later version, or would not render (the command line's checks);
// fills in what the command line takes as defaults; brings bpm (30..300), accent, every knob and
// the master volume (0..1) into the panel's ranges. Never throws.
std::variant<SongFile, SongFileError> readSongFile(std::string_view text) noexcept;

// The file's text: pretty-printed JSON ending in a newline.
std::string songFileText(const sequencer::Song& song, double masterVolume);

}  // namespace kelvane::files
