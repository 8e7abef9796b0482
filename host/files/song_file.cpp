#include "host/files/song_file.hpp"

#include "sequencer/errors.h"
#include "sequencer/ignored_input.h"
#include "sequencer/song_json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace kelvane::files {
namespace {

using nlohmann::json;
using sequencer::Song;

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string shortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

void inRange(double value, double low, double high, const std::string& where) {
  if (!(value >= low && value <= high))
    throw Refused(where + ": expected " + shortNumber(low) + " to " + shortNumber(high) + ", got " + shortNumber(value));
}

// The shape is the command line's to judge; what a render would take but the panel cannot show is
// judged here.
void checkComplete(const json& value, const Song& song) {
  const auto version = value.find("version");
  if (version == value.end()) throw Refused("song.version: missing (a song file says which format it is in)");
  if (version->get<long long>() > kSongFileVersion)
    throw Refused("song.version: " + version->dump() + " is a later format than this program reads (" +
                  std::to_string(kSongFileVersion) + ")");
  for (const char* key : {"patterns", "variation", "bpm", "accent", "kit", "masterVolume"})
    if (!value.contains(key)) throw Refused(std::string("song.") + key + ": missing");
  if (song.patterns.size() != 2)
    throw Refused("song.patterns: expected 2 patterns (A and B), got " + std::to_string(song.patterns.size()));
  for (std::size_t p = 0; p < 2; ++p)
    for (std::string_view track : sequencer::TRACKS)
      if (!song.patterns[p].contains(track))
        throw Refused("song.patterns[" + std::to_string(p) + "]." + std::string(track) + ": missing");
  if (song.variation != "A" && song.variation != "AB" && song.variation != "B")
    throw Refused("song.variation: expected \"A\", \"AB\" or \"B\", got \"" + song.variation + "\"");
  inRange(song.bpm, 30, 300, "song.bpm");
  inRange(song.accent, 0, 1, "song.accent");
  for (std::string_view code : sequencer::INSTRUMENTS) {
    const std::string where = "song.kit." + std::string(code);
    const auto entry = value["kit"].find(std::string(code));
    if (entry == value["kit"].end()) throw Refused(where + ": missing");
    const auto& knobs = song.kit.find(code)->second;
    const std::pair<const char*, double> fields[] = {
        {"level", knobs.level}, {"tone", knobs.tone}, {"decay", knobs.decay},
        {"snappy", knobs.snappy}, {"tuning", knobs.tuning}};
    for (const auto& [name, knob] : fields) {
      if (!entry->contains(name)) throw Refused(where + "." + name + ": missing");
      inRange(knob, 0, 1, where + "." + name);
    }
  }
  inRange(value["masterVolume"].get<double>(), 0, 1, "song.masterVolume");
}

}  // namespace

std::variant<SongFile, SongFileError> readSongFile(std::string_view text) noexcept {
  try {
    json value;
    try {
      value = json::parse(text);
    } catch (const json::parse_error& error) {
      return SongFileError{"the file is not valid JSON: " + std::string(error.what())};
    }
    if (!value.is_object()) return SongFileError{"song: expected an object, got " + std::string(value.type_name())};
    sequencer::IgnoredInputs ignored;
    SongFile file{.song = sequencer::songFromJson(value, &ignored), .masterVolume = 0.8};
    checkComplete(value, file.song);
    if (!ignored.empty()) return SongFileError{ignored.front().place + ": not part of a song the window opens"};
    file.masterVolume = value["masterVolume"].get<double>();
    return file;
  } catch (const std::exception& error) {  // the reader's FormatError, or Refused
    return SongFileError{error.what()};
  }
}

std::string songFileText(const Song& song, double masterVolume) {
  json value = sequencer::songToJson(song);
  value["version"] = kSongFileVersion;
  value["masterVolume"] = masterVolume;
  return value.dump(2) + "\n";
}

}  // namespace kelvane::files
