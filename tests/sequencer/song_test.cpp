// The song model's defaults and the song the machine starts with.
#include <gtest/gtest.h>

#include <set>

#include "sequencer/song.h"

namespace kelvane::sequencer {
namespace {

// Pins down the values a fresh song starts with, the demonstration beat held by the live song, and
// the table of alternate voices. Patterns are compared through a helper that turns a track's row
// of flags into the set of step numbers that are on, so an expected beat can be written as {4,
// 12}.
std::set<int> stepsOf(const Pattern& pattern, std::string_view track) {
  std::set<int> steps;
  const StepRow& row = pattern.find(track)->second;
  for (int s = 0; s < STEPS; ++s)
    if (row[static_cast<std::size_t>(s)]) steps.insert(s);
  return steps;
}

TEST(SongModel, DefaultSongHasTwoEmptyPatternsOfTwelveRowsAndTheDefaultKit) {
  const Song song = defaultSong();
  ASSERT_EQ(song.patterns.size(), 2u);
  for (const Pattern& pattern : song.patterns) {
    EXPECT_EQ(pattern.size(), 12u);
    for (std::string_view track : TRACKS) EXPECT_TRUE(stepsOf(pattern, track).empty()) << track;
  }
  EXPECT_EQ(song.variation, "A");
  EXPECT_EQ(song.bpm, 120);
  EXPECT_EQ(song.accent, 0.5);
  EXPECT_TRUE(song.alt.empty());
  ASSERT_EQ(song.kit.size(), 11u);
  for (std::string_view code : INSTRUMENTS) {
    const VoiceParams& p = song.kit.find(code)->second;
    EXPECT_EQ(p.level, 0.8);
    // Four knobs at 0.5 add up to exactly 2.0, so a change to any single one breaks the equality.
    EXPECT_EQ(p.tone + p.decay + p.snappy + p.tuning, 2.0);
  }
}

TEST(SongModel, TheLiveSongHoldsTheDemonstrationPatternInPatternAOnly) {
  const Song& song = liveSong();
  // Equal addresses show that repeated calls return the same song object, not a fresh copy.
  EXPECT_EQ(&song, &liveSong());
  const std::map<std::string_view, std::set<int>> demo = {
      {"BD", {0, 6, 8, 10}}, {"SD", {4, 12}}, {"CH", {0, 2, 4, 6, 8, 10, 12}}, {"OH", {14}},
      {"CP", {12}},          {"CB", {7}},     {"AC", {0, 8}}};
  for (std::string_view track : TRACKS) {
    const auto it = demo.find(track);
    // Tracks missing from the table must be silent, so a stray step on any other track fails too.
    EXPECT_EQ(stepsOf(song.patterns[0], track), it == demo.end() ? std::set<int>{} : it->second) << track;
    EXPECT_TRUE(stepsOf(song.patterns[1], track).empty()) << track;
  }
  EXPECT_TRUE(stepsOf(defaultSong().patterns[0], "BD").empty());
}

TEST(SongModel, AlternateVoices) {
  EXPECT_EQ(altVoiceOf("LT"), "LC");
  EXPECT_EQ(altVoiceOf("MT"), "MC");
  EXPECT_EQ(altVoiceOf("HT"), "HC");
  EXPECT_EQ(altVoiceOf("RS"), "CL");
  EXPECT_EQ(altVoiceOf("CP"), "MA");
  EXPECT_EQ(altVoiceOf("BD"), "");
}

}  // namespace
}  // namespace kelvane::sequencer
