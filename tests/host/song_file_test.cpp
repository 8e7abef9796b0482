/*
 * Checks song files in both directions: text made from a song and a master volume, and text read
 * back into either an opened file or an error that names the place. Most faults are made by
 * editing the JSON of the demo song, so that a case differs from a good file in its own change
 * alone. Opened files carry two lists, adjusted for values moved into range and ignored for input
 * that was passed over, and changed() is true when either has an entry. The command line's
 * template and parser are run against the same format, so a change to it has to keep both sides in
 * step.
 */
#include "host/files/song_file.hpp"

#include "cli/song_template.h"
#include "sequencer/song_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace kelvane::files {
namespace {

using nlohmann::json;

// Built anew on each call, so callers may spoil the result freely. The song's keys, version and
// masterVolume all sit at the top level of one object.
json demoFile() { return json::parse(songFileText(sequencer::demoSong(), 0.8)); }

TEST(SongFile, WrittenThenReadGivesTheSameSongAndVolume) {
  // The fields below are moved off the demo's values, so that a field lost in writing or reading
  // cannot be hidden by a default.
  sequencer::Song song = sequencer::demoSong();
  song.bpm = 97.5;
  song.variation = "AB";
  song.kit.at("SD").snappy = 0.15;
  song.alt["LT"] = true;
  song.patterns[1].at("CY")[3] = true;
  const auto read = readSongFile(songFileText(song, 0.35));
  // The error text is fetched just when the assertion fails. Evaluated on success, std::get would
  // throw, as the variant then holds a SongFile.
  ASSERT_TRUE(std::holds_alternative<SongFile>(read)) << std::get<SongFileError>(read).text;
  const SongFile& file = std::get<SongFile>(read);
  // Compared as JSON, which covers whatever songToJson writes and nothing beyond it.
  EXPECT_EQ(sequencer::songToJson(file.song), sequencer::songToJson(song));
  EXPECT_EQ(file.masterVolume, 0.35);
  EXPECT_EQ(json::parse(songFileText(song, 0.35))["version"], kSongFileVersion);
}

// Each fault is refused with the place it is at: the shape, a later version, and what the
// command line would not render either.
TEST(SongFile, RefusesWhatCannotBeReadOrRenderedNamingThePlace) {
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
    const char* place;
  };
  // The version case spells out "2", which holds while kSongFileVersion is 1; raising the constant
  // means changing that text too. The row is taken from pattern 0, which plays: the same gap in a
  // pattern that does not play is accepted by the next test.
  const Case cases[] = {
      {"a wrong type", [](json& f) { f["bpm"] = "fast"; }, "song.bpm: expected a number"},
      {"a step that is no flag", [](json& f) { f["patterns"][1]["SD"][3] = 1; }, "song.patterns[1].SD[3]"},
      {"a row missing from a pattern that plays", [](json& f) { f["patterns"][0].erase("CH"); }, "CH"},
      {"no level for an instrument that sounds", [](json& f) { f["kit"]["BD"].erase("level"); }, "BD"},
      {"a tempo of 0", [](json& f) { f["bpm"] = 0; }, "song.bpm: "},
      {"a later version", [](json& f) { f["version"] = kSongFileVersion + 1; }, "song.version: 2 is a later format"},
      {"a version that is no whole number", [](json& f) { f["version"] = 1.5; }, "song.version: expected a whole"},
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

// What the command line renders opens: its defaults filled in without a word, values beyond the
// panel's ranges brought into them and named with the value kept, what is read past listed.
TEST(SongFile, OpensWhatTheCommandLineRendersBringingItIntoThePanelsRanges) {
  // The adjusted list must match in text and order, while holds checks the resulting song.
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    std::vector<std::string> adjusted;
    std::function<bool(const SongFile&)> holds;
  };
  // The tempo cases show a range of 30 to 300: 400 comes down to 300 and 12.5 goes up to 30. A
  // single pattern is filled up to two with an empty one. For the missing CB entry, its step 7 is
  // switched off as well, since an instrument that sounds needs its level. Variation "C" falls
  // back to "A" and is listed under ignored, not adjusted.
  const Case cases[] = {
      {"no version and no master volume", [](json& f) { f.erase("version"); f.erase("masterVolume"); }, {},
       [](const SongFile& s) { return s.masterVolume == kDefaultMasterVolume; }},
      {"one pattern", [](json& f) { f["patterns"].erase(1); }, {},
       [](const SongFile& s) { return s.song.patterns.size() == 2 && s.song.patterns[1] == sequencer::emptyPattern(); }},
      {"a row missing from a pattern that does not play", [](json& f) { f["patterns"][1].erase("CH"); }, {},
       [](const SongFile& s) { return s.song.patterns[1].at("CH") == sequencer::StepRow{}; }},
      {"an instrument without a kit entry", [](json& f) { f["kit"].erase("CB"); f["patterns"][0]["CB"][7] = false; }, {},
       [](const SongFile& s) { return s.song.kit.at("CB").level == 0.8 && s.song.kit.at("CB").tone == 0.5; }},
      {"a tempo of 400", [](json& f) { f["bpm"] = 400; }, {"song.bpm 400 → 300"},
       [](const SongFile& s) { return s.song.bpm == 300; }},
      {"a tempo of 12.5", [](json& f) { f["bpm"] = 12.5; }, {"song.bpm 12.5 → 30"},
       [](const SongFile& s) { return s.song.bpm == 30; }},
      {"knobs, accent and volume beyond", [](json& f) {
         // Set in another order than reported: the list gives accent first, then the kit entries,
         // and the master volume last.
         f["kit"]["BD"]["level"] = 1.5; f["kit"]["OH"]["decay"] = -0.25; f["accent"] = 2; f["masterVolume"] = 3; },
       {"song.accent 2 → 1", "song.kit.BD.level 1.5 → 1", "song.kit.OH.decay -0.25 → 0", "song.masterVolume 3 → 1"},
       [](const SongFile& s) { return s.song.kit.at("BD").level == 1 && s.masterVolume == 1 && s.song.accent == 1; }},
      {"another variation", [](json& f) { f["variation"] = "C"; }, {},
       [](const SongFile& s) { return s.song.variation == "A" && s.ignored.size() == 1 && s.changed(); }},
  };
  for (const Case& c : cases) {
    json file = demoFile();
    c.change(file);
    const auto read = readSongFile(file.dump());
    ASSERT_TRUE(std::holds_alternative<SongFile>(read)) << c.what << ": " << std::get<SongFileError>(read).text;
    const SongFile& opened = std::get<SongFile>(read);
    EXPECT_EQ(opened.adjusted, c.adjusted) << c.what;
    EXPECT_EQ(opened.changed(), !c.adjusted.empty() || !opened.ignored.empty()) << c.what;
    EXPECT_TRUE(c.holds(opened)) << c.what;
    // Whatever the file left out, the opened song has a row for each track and a kit entry for
    // each instrument, so later code can look them up without checking.
    for (const auto& pattern : opened.song.patterns) EXPECT_EQ(pattern.size(), sequencer::TRACKS.size()) << c.what;
    EXPECT_EQ(opened.song.kit.size(), sequencer::INSTRUMENTS.size()) << c.what;
  }
}

TEST(SongFile, TheCommandLinesTemplateOpensAsItIsAndAnUnknownKeyIsSaid) {
  const auto demo = readSongFile(cli::songTemplate(sequencer::demoSong()));
  ASSERT_TRUE(std::holds_alternative<SongFile>(demo)) << std::get<SongFileError>(demo).text;
  json opened = sequencer::songToJson(std::get<SongFile>(demo).song), demoSong = sequencer::songToJson(sequencer::demoSong());
  opened.erase("alt");  // the template writes every switch out, off
  demoSong.erase("alt");
  EXPECT_EQ(opened, demoSong);
  EXPECT_FALSE(std::get<SongFile>(demo).changed());

  json withShuffle = demoFile();
  withShuffle["shuffle"] = 0.2;
  const auto shuffle = readSongFile(withShuffle.dump());
  ASSERT_TRUE(std::holds_alternative<SongFile>(shuffle));
  // Must stop the test on failure, because the next line indexes the first entry.
  ASSERT_EQ(std::get<SongFile>(shuffle).ignored.size(), 1u);
  EXPECT_NE(std::get<SongFile>(shuffle).ignored[0].find("song.shuffle"), std::string::npos);
  // A key that was passed over marks the file as changed even though no value was adjusted.
  EXPECT_TRUE(std::get<SongFile>(shuffle).changed());

  // Swing is the song's own: kept as it is, and a file without it plays straight.
  json withSwing = demoFile();
  withSwing["swing"] = 62;
  const auto swing = readSongFile(withSwing.dump());
  ASSERT_TRUE(std::holds_alternative<SongFile>(swing));
  EXPECT_EQ(std::get<SongFile>(swing).song.swing, 62);
  EXPECT_FALSE(std::get<SongFile>(swing).changed());
  EXPECT_EQ(std::get<SongFile>(demo).song.swing, 50);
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
  // The parsed song is dropped; what matters is that version and masterVolume do not land in
  // ignored.
  sequencer::parseSong(songFileText(sequencer::demoSong(), 0.5), &ignored);
  EXPECT_TRUE(ignored.empty());
}

}  // namespace
}  // namespace kelvane::files
