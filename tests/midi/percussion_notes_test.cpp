// The percussion map: every voice sends a note that plays it again, and the notes read in are the
// General MIDI drums this machine has a voice for.
#include "midi/percussion_notes.h"

#include <gtest/gtest.h>

#include "sequencer/song.h"

namespace {
using kelvane::midi::noteForVoice;
using kelvane::midi::voiceForNote;

TEST(PercussionNotes, EveryVoiceSendsANoteThatPlaysItAgain) {
  std::vector<std::string_view> voices(kelvane::sequencer::INSTRUMENTS.begin(), kelvane::sequencer::INSTRUMENTS.end());
  for (const auto& [instrument, alternate] : kelvane::sequencer::ALT_VOICES) voices.push_back(alternate);
  for (std::string_view voice : voices) {
    const auto note = noteForVoice(voice);
    ASSERT_TRUE(note) << voice;
    EXPECT_EQ(voiceForNote(*note), voice) << voice << " sends " << *note;
  }
  EXPECT_EQ(noteForVoice("AC"), std::nullopt);
  EXPECT_EQ(noteForVoice(""), std::nullopt);
}

TEST(PercussionNotes, NotesReadInNameOneSoundEach) {
  const std::pair<int, std::string_view> cases[] = {
      {35, "BD"}, {36, "BD"}, {37, "RS"}, {38, "SD"}, {40, "SD"}, {39, "CP"}, {41, "LT"}, {43, "LT"},
      {45, "MT"}, {47, "MT"}, {48, "HT"}, {50, "HT"}, {42, "CH"}, {44, "CH"}, {46, "OH"}, {49, "CY"},
      {51, "CY"}, {57, "CY"}, {56, "CB"}, {64, "LC"}, {63, "MC"}, {62, "HC"}, {75, "CL"}, {70, "MA"},
      {0, ""},    {34, ""},   {52, ""},   {60, ""},   {127, ""},  {-1, ""},   {128, ""},
  };
  for (const auto& [note, voice] : cases) EXPECT_EQ(voiceForNote(note), voice) << note;
}

}  // namespace
