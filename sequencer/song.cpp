/*
 * Looks up voice codes in the constant tables and builds the starting songs, each from the one
 * before: emptyPattern, defaultSong, demoSong, then the single liveSong.
 */
#include "sequencer/song.h"

namespace kelvane::sequencer {

std::string_view altVoiceOf(std::string_view instrument) {
  for (const auto& [code, voice] : ALT_VOICES)
    if (code == instrument) return voice;
  return {};
}

// The result views the constant tables, not the argument, so it stays valid after the caller's
// string is gone.
std::string_view instrumentOf(std::string_view voice) {
  for (const std::string_view code : INSTRUMENTS)
    if (code == voice) return code;
  for (const auto& [code, alternate] : ALT_VOICES)
    if (alternate == voice) return code;
  return {};
}

Pattern emptyPattern() {
  Pattern pattern;
  for (const std::string_view track : TRACKS) pattern.emplace(track, StepRow{});
  return pattern;
}

Song defaultSong() {
  Song song;
  song.patterns = {emptyPattern(), emptyPattern()};
  for (const std::string_view code : INSTRUMENTS)
    song.kit.emplace(code, VoiceParams{.level = 0.8, .tone = 0.5, .decay = 0.5, .snappy = 0.5, .tuning = 0.5});
  return song;
}

Song demoSong() {
  Song song = defaultSong();
  Pattern& a = song.patterns[0];
  // The find result is used unchecked: each track in DEMO_PATTERN must be in TRACKS, and each step
  // must lie from 0 to 15.
  for (const DemoRow& row : DEMO_PATTERN)
    for (const int step : row.steps) a.find(row.track)->second[static_cast<std::size_t>(step)] = true;
  return song;
}

Song& liveSong() {
  static Song song = demoSong();
  return song;
}

}  // namespace kelvane::sequencer
