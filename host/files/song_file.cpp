#include "host/files/song_file.hpp"

#include "sequencer/ignored_input_warnings.h"
#include "sequencer/errors.h"
#include "sequencer/ignored_input.h"
#include "sequencer/note_check.h"
#include "sequencer/offline_render.h"
#include "sequencer/song_json.h"
#include "sequencer/step_scheduler.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace kelvane::files {
namespace {

using nlohmann::json;
using sequencer::Song;

// The rate the window renders at, for the command line's checks.
constexpr double kRate = 48000;

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string shortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Moves `value` into low..high, noting the move under `where`.
void bringInto(double& value, double low, double high, const std::string& where, std::vector<std::string>& adjusted) {
  const double kept = std::clamp(value, low, high);
  if (kept == value) return;
  adjusted.push_back(where + " " + shortNumber(value) + " → " + shortNumber(kept));
  value = kept;
}

// Every step the variation plays, read as a render reads it: a row or kit entry it lacks fails
// here with the render's words.
void checkStepsRead(const Song& song) {
  sequencer::StepCursor cursor;
  while (cursor.bar < 2) sequencer::readStep(song, cursor, [](const sequencer::StepNote&) {});
}

void checkVersion(const json& value) {
  const auto version = value.find("version");
  if (version != value.end() && version->is_number_integer() && version->get<long long>() > kSongFileVersion)
    throw Refused("song.version: " + version->dump() + " is a later format than this program reads (" +
                  std::to_string(kSongFileVersion) + ")");
}

// What the command line would take as it is but the panel holds whole: two patterns of twelve
// rows (a row missing from a pattern that does not play is silent), the eleven instruments' kit
// entries (one that does not sound takes the default entry's knobs), a variation the panel has.
void complete(Song& song) {
  const Song defaults = sequencer::defaultSong();
  song.patterns.resize(2, sequencer::emptyPattern());
  for (sequencer::Pattern& pattern : song.patterns) {
    std::erase_if(pattern, [](const auto& row) {
      return std::ranges::find(sequencer::TRACKS, row.first) == sequencer::TRACKS.end();
    });
    for (std::string_view track : sequencer::TRACKS)
      if (!pattern.contains(track)) pattern.emplace(std::string(track), sequencer::StepRow{});
  }
  // Another variation plays as "A"; the reader has listed it among what it read past.
  if (song.variation != "A" && song.variation != "AB" && song.variation != "B") song.variation = "A";
  std::erase_if(song.kit, [](const auto& entry) {
    return std::ranges::find(sequencer::INSTRUMENTS, entry.first) == sequencer::INSTRUMENTS.end();
  });
  for (std::string_view code : sequencer::INSTRUMENTS) {
    auto [entry, added] = song.kit.try_emplace(std::string(code), defaults.kit.at(std::string(code)));
    if (std::isnan(entry->second.level)) entry->second.level = defaults.kit.at(std::string(code)).level;
  }
  std::erase_if(song.alt, [](const auto& entry) { return sequencer::altVoiceOf(entry.first).empty(); });
}

void bringIntoPanelRanges(Song& song, double& masterVolume, std::vector<std::string>& adjusted) {
  bringInto(song.bpm, 30, 300, "song.bpm", adjusted);
  bringInto(song.accent, 0, 1, "song.accent", adjusted);
  for (auto& [code, knobs] : song.kit) {
    const std::string where = "song.kit." + code;
    bringInto(knobs.level, 0, 1, where + ".level", adjusted);
    bringInto(knobs.tone, 0, 1, where + ".tone", adjusted);
    bringInto(knobs.decay, 0, 1, where + ".decay", adjusted);
    bringInto(knobs.snappy, 0, 1, where + ".snappy", adjusted);
    bringInto(knobs.tuning, 0, 1, where + ".tuning", adjusted);
  }
  bringInto(masterVolume, 0, 1, "song.masterVolume", adjusted);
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
    SongFile file{.song = sequencer::songFromJson(value, &ignored)};
    checkVersion(value);
    // What the command line would refuse to render is refused here too, with its words.
    try {
      sequencer::checkRenderTempo(file.song.bpm, kRate);
    } catch (const sequencer::RenderError& error) {
      throw Refused(std::string("song.bpm: ") + error.what());
    }
    checkStepsRead(file.song);
    sequencer::checkSongNotes(file.song, kRate);
    if (const auto volume = value.find("masterVolume"); volume != value.end()) file.masterVolume = volume->get<double>();
    file.ignored = sequencer::ignoredInputWarnings(ignored);
    complete(file.song);
    bringIntoPanelRanges(file.song, file.masterVolume, file.adjusted);
    return file;
  } catch (const std::exception& error) {  // the reader's FormatError, a render check's, or Refused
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
