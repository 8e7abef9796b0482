#include "host/files/song_file.hpp"

#include "sequencer/song_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace kelvane::files {
namespace {

using nlohmann::json;

json demoFile() { return json::parse(songFileText(sequencer::demoSong(), 0.8)); }

TEST(SongFile, WrittenThenReadGivesTheSameSongAndVolume) {
  sequencer::Song song = sequencer::demoSong();
  song.bpm = 97.5;
  song.variation = "AB";
  song.kit.at("SD").snappy = 0.15;
  song.alt["LT"] = true;
  song.patterns[1].at("CY")[3] = true;
  const auto read = readSongFile(songFileText(song, 0.35));
  ASSERT_TRUE(std::holds_alternative<SongFile>(read)) << std::get<SongFileError>(read).text;
  const SongFile& file = std::get<SongFile>(read);
  EXPECT_EQ(sequencer::songToJson(file.song), sequencer::songToJson(song));
  EXPECT_EQ(file.masterVolume, 0.35);
  EXPECT_EQ(json::parse(songFileText(song, 0.35))["version"], kSongFileVersion);
}

// Each fault is refused with the place it is at.
TEST(SongFile, RefusesWhatThePanelCannotHoldNamingThePlace) {
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
    const char* place;
  };
  const Case cases[] = {
      {"a wrong type", [](json& f) { f["bpm"] = "fast"; }, "song.bpm: expected a number"},
      {"a step that is no flag", [](json& f) { f["patterns"][1]["SD"][3] = 1; }, "song.patterns[1].SD[3]"},
      {"a missing row", [](json& f) { f["patterns"][0].erase("CH"); }, "song.patterns[0].CH: missing"},
      {"one pattern", [](json& f) { f["patterns"].erase(1); }, "song.patterns: expected 2 patterns"},
      {"a missing knob", [](json& f) { f["kit"]["OH"].erase("decay"); }, "song.kit.OH.decay: missing"},
      {"a missing instrument", [](json& f) { f["kit"].erase("CB"); }, "song.kit.CB: missing"},
      {"a knob beyond 1", [](json& f) { f["kit"]["BD"]["level"] = 1.5; }, "song.kit.BD.level: expected 0 to 1"},
      {"a tempo below 30", [](json& f) { f["bpm"] = 20; }, "song.bpm: expected 30 to 300"},
      {"an unknown variation", [](json& f) { f["variation"] = "C"; }, "song.variation"},
      {"an accent below 0", [](json& f) { f["accent"] = -0.1; }, "song.accent"},
      {"a loud master volume", [](json& f) { f["masterVolume"] = 2; }, "song.masterVolume: expected 0 to 1"},
      {"no master volume", [](json& f) { f.erase("masterVolume"); }, "song.masterVolume: missing"},
      {"no version", [](json& f) { f.erase("version"); }, "song.version: missing"},
      {"a later version", [](json& f) { f["version"] = kSongFileVersion + 1; }, "song.version: 2 is a later format"},
      {"a version that is no whole number", [](json& f) { f["version"] = 1.5; }, "song.version: expected a whole"},
      {"an unknown key", [](json& f) { f["swing"] = 0.2; }, "song.swing: not part of a song"},
      {"not an object", [](json& f) { f = json::array(); }, "song: expected an object"},
  };
  for (const Case& c : cases) {
    json file = demoFile();
    c.spoil(file);
    const auto read = readSongFile(file.dump());
    ASSERT_TRUE(std::holds_alternative<SongFileError>(read)) << c.what;
    EXPECT_NE(std::get<SongFileError>(read).text.find(c.place), std::string::npos)
        << c.what << ": " << std::get<SongFileError>(read).text;
  }
}

TEST(SongFile, RefusesTextThatIsNotJsonSayingWhere) {
  const auto read = readSongFile("{\"bpm\": 120,\n \"kit\": ");
  ASSERT_TRUE(std::holds_alternative<SongFileError>(read));
  EXPECT_NE(std::get<SongFileError>(read).text.find("not valid JSON"), std::string::npos);
  EXPECT_NE(std::get<SongFileError>(read).text.find("line 2"), std::string::npos) << std::get<SongFileError>(read).text;
}

// The command line renders a song file as it stands: the two keys it carries are read past.
TEST(SongFile, TheCommandLinesReaderTakesItWithoutComplaint) {
  sequencer::IgnoredInputs ignored;
  sequencer::parseSong(songFileText(sequencer::demoSong(), 0.5), &ignored);
  EXPECT_TRUE(ignored.empty());
}

}  // namespace
}  // namespace kelvane::files
