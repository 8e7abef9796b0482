// The JSON forms of songs and note lists, and the errors for input of the wrong shape.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sequencer/errors.h"
#include "sequencer/song_json.h"

namespace kelvane::sequencer {
namespace {

// Exercises the reading and writing of songs and note lists as JSON, from filled-in defaults
// through round trips to rejected input. Song text goes through parseSong and note text through
// parseEvents; in the two table-driven tests a flag in each case picks the parser. Accepted input
// is judged by the fields it yields and by the list of places that were read past, rejected input
// by the text of the FormatError it throws. The helper here builds the JSON array of sixteen flags
// that a pattern track needs: row({0, 8}) is true at positions 0 and 8 and false elsewhere.
std::string row(std::initializer_list<int> on) {
  std::string text = "[";
  for (int s = 0; s < 16; ++s) {
    bool set = false;
    // The "or" keeps an earlier match when later entries differ. Order and duplicates in the list
    // make no difference, and a number outside 0 to 15 matches no position.
    for (int o : on) set = set || o == s;
    // The comma goes before each flag except the first, because JSON allows no trailing comma.
    text += std::string(s ? "," : "") + (set ? "true" : "false");
  }
  return text + "]";
}

TEST(SongJson, GivenFieldsReplaceTheDefaultsWhole) {
  const Song song = parseSong(R"({"bpm": 95.5, "alt": {"LT": true}, "kit": {"BD": {"level": 0.3, "tone": 1}},
                                  "patterns": [{"BD": )" + row({0, 8}) + R"(}], "comment": "ignored"})");
  EXPECT_EQ(song.bpm, 95.5);
  EXPECT_EQ(song.variation, "A");
  EXPECT_EQ(song.accent, 0.5);
  ASSERT_EQ(song.kit.size(), 1u);  // the given kit replaces the whole default kit
  EXPECT_EQ(song.kit.at("BD").level, 0.3);
  EXPECT_EQ(song.kit.at("BD").tone, 1);
  // Defaults still apply inside a voice that was given: BD names only level and tone, so its decay
  // falls back to 0.5.
  EXPECT_EQ(song.kit.at("BD").decay, 0.5);
  EXPECT_TRUE(song.alt.at("LT"));
  ASSERT_EQ(song.patterns.size(), 1u);
  EXPECT_EQ(song.patterns[0].size(), 1u);
  EXPECT_TRUE(song.patterns[0].at("BD")[8]);

  // An empty object and a bare null both count as a song with nothing given, so both get the
  // default two patterns and eleven kit voices.
  const Song empty = parseSong("{}"), missing = parseSong("null");
  for (const Song* s : {&empty, &missing}) {
    EXPECT_EQ(s->patterns.size(), 2u);
    EXPECT_EQ(s->kit.size(), 11u);
  }
  // An absent level stays absent: the note that needs it fails when it is built.
  EXPECT_TRUE(std::isnan(parseSong(R"({"kit": {"SD": {"tone": 0.2}}})").kit.at("SD").level));
}

TEST(SongJson, ASongSurvivesARoundTrip) {
  Song song = demoSong();
  // The edits move fields off the values an absent field would get, such as "A" for variation, 120
  // for bpm and 50 for swing. A field dropped on the way out would come back as its default and
  // fail below.
  song.variation = "AB";
  song.bpm = 133;
  song.kit["CY"].decay = 0.9;
  song.alt["CP"] = true;
  song.swing = 62;
  // Going through dump and parse covers the written text as well as the in-memory JSON tree.
  const Song back = songFromJson(nlohmann::json::parse(songToJson(song).dump()));
  EXPECT_EQ(back.swing, 62);
  EXPECT_EQ(songFromJson(nlohmann::json::object()).swing, 50);  // a song without it plays straight
  EXPECT_EQ(back.patterns, song.patterns);
  EXPECT_EQ(back.variation, "AB");
  EXPECT_EQ(back.bpm, 133);
  EXPECT_EQ(back.kit.at("CY").decay, 0.9);
  EXPECT_EQ(back.alt, song.alt);
}

TEST(SongJson, NotesReadWithTheirOptionalKnobsAndGain) {
  const auto events = parseEvents(R"([{"voice": "BD", "time": 0},
                                      {"voice": "OH", "time": 0.5, "p": {"decay": 1, "level": 0.7}, "gain": 1.5}])");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].voice, "BD");
  EXPECT_EQ(events[0].gain, 1);
  // A knob that was not given stays unset in the event. withDefaults fills it in later, which is
  // why the second note keeps its level of 0.7 but gets 0.5 for tone.
  EXPECT_FALSE(events[0].p.level);
  EXPECT_EQ(events[1].time, 0.5);
  EXPECT_EQ(*events[1].p.decay, 1);
  EXPECT_EQ(withDefaults(events[1].p).level, 0.7);
  EXPECT_EQ(withDefaults(events[1].p).tone, 0.5);
  EXPECT_EQ(events[1].gain, 1.5);
  EXPECT_EQ(eventsFromJson(eventsToJson(events)).size(), 2u);
}

TEST(SongJson, WhatTheRulesReadPastIsListedWithItsPlace) {
  struct Case {
    bool song;
    std::string text;
    // Entries are compared index by index, so their order counts. It need not follow the input:
    // p.pitch is expected before vel although vel is written first.
    std::vector<IgnoredInput> expected;
  };
  using enum IgnoredKind;
  // Whether a name is known depends on where it stands: LC is accepted as a note's voice but is an
  // unknown key in a kit. An alt entry is reported for a voice without an alternate only when it
  // is true, so CB set to false adds nothing.
  const std::vector<Case> cases = {
      {true, R"({"tempo": 100, "bpm": 100})", {{UnknownKey, "song.tempo", ""}}},
      {true, R"({"patterns": [{"XX": )" + row({}) + R"(}, {}]})", {{UnknownKey, "song.patterns[0].XX", ""}}},
      {true, R"({"kit": {"BD": {"level": 1, "lvl": 2}, "LC": {"level": 1}}})",
       {{UnknownKey, "song.kit.BD.lvl", ""}, {UnknownKey, "song.kit.LC", ""}}},
      {true, R"({"alt": {"BD": true, "CB": false, "LT": true, "ZZ": true}})",
       {{AltWithoutAlternateVoice, "song.alt.BD", "BD"}, {UnknownKey, "song.alt.ZZ", ""}}},
      {true, R"({"variation": "BA"})", {{UnknownVariation, "song.variation", "BA"}}},
      {true, R"({"variation": "AB", "patterns": [{}, {}, {}]})", {{ExtraPattern, "song.patterns", "3"}}},
      {false, R"([{"voice": "bd", "time": 0}, {"voice": "LC", "time": 0}])", {{UnknownVoice, "notes[0].voice", "bd"}}},
      {false, R"([{"voice": "BD", "time": 0, "vel": 1, "p": {"pitch": 1, "tone": 0}}])",
       {{UnknownKey, "notes[0].p.pitch", ""}, {UnknownKey, "notes[0].vel", ""}}},
      {true, songToJson(demoSong()).dump(), {}},
  };
  for (const Case& c : cases) {
    IgnoredInputs ignored;
    if (c.song) parseSong(c.text, &ignored);
    else parseEvents(c.text, &ignored);
    // This check must be fatal, since the loop below uses the length of one list to index the
    // other.
    ASSERT_EQ(ignored.size(), c.expected.size()) << c.text;
    for (std::size_t i = 0; i < ignored.size(); ++i) {
      EXPECT_EQ(ignored[i].kind, c.expected[i].kind) << c.text;
      EXPECT_EQ(ignored[i].place, c.expected[i].place) << c.text;
      EXPECT_EQ(ignored[i].value, c.expected[i].value) << c.text;
    }
  }
  // What is read past is still read as the rules say: the caller's render decides what it means.
  const Song odd = parseSong(R"({"variation": "BA", "alt": {"BD": true}, "patterns": [{}, {}, {}]})");
  EXPECT_EQ(odd.variation, "BA");
  EXPECT_TRUE(odd.alt.at("BD"));
  EXPECT_EQ(odd.patterns.size(), 3u);
}

TEST(SongJson, MalformedInputIsRejectedWithWhatAndWhere) {
  struct Case {
    bool song;
    std::string text;
    std::string message;  // a part of the error's text
  };
  // A null field is an error here, although a null document reads as the default song. In the
  // "yes" case, row({}) begins with "[false", so replace(1, 5, ...) swaps the five letters of the
  // first flag for a quoted string and leaves the other fifteen flags valid.
  const std::vector<Case> cases = {
      {true, R"({"bpm": 120,)", "not valid JSON"},
      {true, R"([1, 2])", "song: expected an object, got an array of 2"},
      {true, R"({"bpm": "fast"})", R"(song.bpm: expected a number, got "fast")"},
      {true, R"({"accent": null})", "song.accent: expected a number, got null"},
      {true, R"({"variation": 2})", "song.variation: expected"},
      {true, R"({"patterns": {}})", "song.patterns: expected an array of patterns"},
      {true, R"({"patterns": [{}, 5]})", "song.patterns[1]: expected an object, got 5"},
      {true, R"({"patterns": [{"SD": [true]}]})", "song.patterns[0].SD: expected an array of 16 true/false flags, got an array of 1"},
      {true, R"({"patterns": [{"SD": )" + row({}).replace(1, 5, "\"yes\"") + "}]}", "song.patterns[0].SD[0]: expected true or false"},
      {true, R"({"kit": {"BD": {"level": "loud"}}})", R"(song.kit.BD.level: expected a number, got "loud")"},
      {true, R"({"kit": {"BD": 0.8}})", "song.kit.BD: expected an object, got 0.8"},
      {true, R"({"alt": {"LT": 1}})", "song.alt.LT: expected true or false, got 1"},
      {true, R"({"swing": 80})", "song.swing: expected a percentage from 50 (straight) to 75, got 80"},
      {true, R"({"swing": "66"})", "song.swing: expected a number"},
      {false, R"({"voice": "BD"})", "notes: expected an array of notes"},
      {false, R"([{"voice": "BD", "time": 0}, 3])", "notes[1]: expected an object, got 3"},
      {false, R"([{"time": 0}])", R"(notes[0]: missing "voice")"},
      {false, R"([{"voice": 7, "time": 0}])", "notes[0].voice: expected a voice code"},
      {false, R"([{"voice": "BD"}])", R"(notes[0]: missing "time")"},
      {false, R"([{"voice": "BD", "time": "soon"}])", R"(notes[0].time: expected a number, got "soon")"},
      {false, R"([{"voice": "BD", "time": 0, "gain": true}])", "notes[0].gain: expected a number, got true"},
      {false, R"([{"voice": "BD", "time": 0, "p": {"tone": []}}])", "notes[0].p.tone: expected a number, got an array of 0"},
      {false, "", "not valid JSON"},
  };
  for (const Case& c : cases) {
    try {
      if (c.song) parseSong(c.text);
      else parseEvents(c.text);
      // Reached only if the parser did not throw. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << c.text << ": accepted";
    } catch (const FormatError& e) {
      // Only part of the message has to match, so wording around it may change freely. An
      // exception not derived from FormatError is not caught here and ends the test as a failure.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kelvane::sequencer
