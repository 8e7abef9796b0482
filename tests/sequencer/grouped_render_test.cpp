// Renders cut into groups of notes and rendered side by side: the same bytes for any number of
// threads, the same sound as every note built into one context, and failures that stop it cleanly.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/webaudio/offline_audio_context.h"
#include "instruments/random_source.h"
#include "instruments/voices.h"
#include "sequencer/errors.h"
#include "sequencer/grouped_render.h"
#include "sequencer/offline_render.h"
#include "sequencer/step_scheduler.h"

namespace kelvane::sequencer {
namespace {

constexpr std::uint64_t kSeed = 1234;

Song withRows(double bpm, const std::vector<std::pair<std::string, std::string>>& rows) {
  Song song = defaultSong();
  song.bpm = bpm;
  for (const auto& [track, steps] : rows)
    for (int i = 0; i < STEPS; ++i) song.patterns[0][track][static_cast<std::size_t>(i)] = steps[static_cast<std::size_t>(i)] == 'x';
  return song;
}

// Every instrument and the accent on every step.
Song denseSong() {
  Song song = defaultSong();
  song.bpm = 300;
  for (auto& [track, row] : song.patterns[0]) row.fill(true);
  return song;
}

// Open hats with long decays, cut by closed hats one to several groups later.
Song chokeSong() {
  Song song = withRows(100, {{"OH", "x.......x...x..."}, {"CH", "......x.....x..x"}, {"AC", "x...x...x...x..."}});
  song.kit["OH"].decay = 1;
  return song;
}

// The noise voices everywhere, so every group draws noise offsets and the buffer is filled early.
Song noiseSong() {
  return withRows(180, {{"SD", "x.x.x.x.x.x.x.x."}, {"CP", ".x.x.x.x.x.x.x.x"}, {"BD", "x..x..x..x..x..x"}});
}

std::vector<float> streamed(const Song& song, double seconds, unsigned threads) {
  std::vector<float> samples;
  renderSongTo(song, seconds, [&](const float* s, std::size_t n) { samples.insert(samples.end(), s, s + n); },
               {.threads = threads, .seed = kSeed});
  return samples;
}

bool sameBytes(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Every note built into a single context, in the order a render builds them, rendered in one go.
std::vector<float> inOneContext(const Song& song, double seconds) {
  auto context = audio::OfflineAudioContext::create(1, frameCount(seconds, 1u << 30), OFFLINE_RATE);
  audio::seedRandom(*context, kSeed);
  StepCursor cursor;
  scheduleSteps(*context, context->destination(), song, cursor, seconds);
  std::vector<float> samples;
  context->renderTo([&](const float* s, std::size_t n) { samples.insert(samples.end(), s, s + n); });
  return samples;
}

float largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
  float most = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

struct SongCase {
  const char* name;
  Song song;
  double seconds;
};

std::vector<SongCase> songCases() {
  return {{"dense", denseSong(), 6}, {"chokes", chokeSong(), 12}, {"noise", noiseSong(), 8}};
}

TEST(GroupedRender, ASeededRenderIsTheSameBytesForOneTwoAndEightThreads) {
  for (const SongCase& c : songCases()) {
    const auto one = streamed(c.song, c.seconds, 1);
    ASSERT_EQ(one.size(), static_cast<std::size_t>(c.seconds * OFFLINE_RATE)) << c.name;
    EXPECT_GT(*std::max_element(one.begin(), one.end()), 0.1f) << c.name;
    for (const unsigned threads : {2u, 8u}) EXPECT_TRUE(sameBytes(one, streamed(c.song, c.seconds, threads))) << c.name << ", " << threads << " threads";
    EXPECT_TRUE(sameBytes(one, streamed(c.song, c.seconds, 8))) << c.name << ", again";
  }
}

TEST(GroupedRender, SoundsAsEveryNoteBuiltIntoOneContext) {
  // Random draws in note order, chokes across groups and step times summed one at a time all
  // show here: a draw taken out of order or a choke lost moves samples by far more than rounding.
  for (const SongCase& c : songCases()) {
    const auto whole = inOneContext(c.song, c.seconds);
    const auto grouped = streamed(c.song, c.seconds, 8);
    ASSERT_EQ(grouped.size(), whole.size()) << c.name;
    EXPECT_LT(largestDifference(whole, grouped), 2e-5f) << c.name;
  }
}

TEST(GroupedRender, ANoteListOutOfTimeOrderAndItsChokesSoundAsInOneContext) {
  // Times jump back and forth across groups; the closed hat at 3.1 s cuts the open hat listed before it.
  std::vector<RenderEvent> notes;
  for (int i = 0; i < 40; ++i) notes.push_back({.voice = i % 3 ? "SD" : "CY", .time = std::fmod(i * 1.37, 5.0)});
  notes.push_back({.voice = "OH", .time = 2.9, .p = {.decay = 1.0}});
  notes.push_back({.voice = "MA", .time = 0.2});
  notes.push_back({.voice = "CH", .time = 3.1});
  auto context = audio::OfflineAudioContext::create(1, 6 * 48000, OFFLINE_RATE);
  audio::seedRandom(*context, kSeed);
  for (const RenderEvent& e : notes)
    audio::playVoice(*context, context->destination(), e.voice, e.time, withDefaults(e.p), e.gain);
  std::vector<float> whole;
  context->renderTo([&](const float* s, std::size_t n) { whole.insert(whole.end(), s, s + n); });

  std::vector<float> one;
  for (const unsigned threads : {1u, 3u, 8u}) {
    const auto grouped = render(notes, 6, {.threads = threads, .seed = kSeed}).get();
    ASSERT_EQ(grouped.size(), whole.size());
    EXPECT_LT(largestDifference(whole, grouped), 2e-5f) << threads << " threads";
    // The groups are rendered by their times but added in the list's order: the same bytes.
    if (one.empty()) one = grouped;
    EXPECT_TRUE(sameBytes(one, grouped)) << threads << " threads";
  }
}

// The nice value of each of this process's threads with the given name.
std::vector<int> niceOfThreads(const std::string& name) {
  std::vector<int> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (threadName != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // after "pid (name) "
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i)
      if (i == 19) found.push_back(std::stoi(field));  // the nice value
  }
  return found;
}

TEST(GroupedRender, WorkersKeepTheLowerPriorityOfTheThreadThatAsks) {
  std::vector<int> seen;
  std::thread asker([&] {
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10), 0);
    renderSongTo(denseSong(), 4, [&](const float*, std::size_t) {
      if (seen.empty()) seen = niceOfThreads("kelvane-render");
    }, {.threads = 4});
  });
  asker.join();
  ASSERT_EQ(seen.size(), 4u);
  for (const int nice : seen) EXPECT_EQ(nice, 10);
}

TEST(GroupedRender, AGroupWithNothingToSoundAddsSilence) {
  // A second of silent notes makes a group of its own between two that sound.
  std::vector<RenderEvent> notes = {{.voice = "CL", .time = 0.1}};
  for (int i = 0; i < 10; ++i) notes.push_back({.voice = "SD", .time = 1.2 + 0.05 * i, .p = {.level = 0.0}});
  notes.push_back({.voice = "CL", .time = 2.5});
  const auto one = render(notes, 3, {.threads = 1}).get();
  EXPECT_TRUE(sameBytes(one, render(notes, 3, {.threads = 8}).get()));
  EXPECT_GT(*std::max_element(one.begin() + 120000, one.end()), 0.1f);
}

TEST(GroupedRender, AFailureLateInTheSongStopsTheRenderAfterWhatCameBefore) {
  Song song = denseSong();
  song.variation = "AB";
  song.patterns.resize(1);  // pattern B is missing: the second bar, 0.8 s in, cannot be read
  for (const unsigned threads : {1u, 8u}) {
    std::size_t frames = 0;
    EXPECT_THROW(renderSongTo(song, 10, [&](const float*, std::size_t n) { frames += n; }, {.threads = threads}),
                 SongError);
    EXPECT_LT(frames, static_cast<std::size_t>(0.8 * OFFLINE_RATE)) << threads << " threads";
  }
}

TEST(GroupedRender, ASinkThatGivesUpStopsEveryWorker) {
  struct GiveUp : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  std::size_t calls = 0;
  EXPECT_THROW(renderSongTo(denseSong(), 60,
                            [&](const float*, std::size_t) {
                              if (++calls == 2) throw GiveUp("cancelled");
                            },
                            {.threads = 8}),
               GiveUp);
  EXPECT_EQ(calls, 2u);
}

TEST(GroupedRender, SilenceNoGroupReachesIsHandedOnInShortBlocks) {
  // A long render with nothing in it, or nothing after its last note, holds no more than a block.
  for (const std::vector<RenderEvent>& notes : {std::vector<RenderEvent>{}, {{.voice = "RS", .time = 0}}}) {
    std::size_t frames = 0, longest = 0;
    renderTo(notes, 600, [&](const float*, std::size_t n) {
      frames += n;
      longest = std::max(longest, n);
    }, {.everyNote = true});
    EXPECT_EQ(frames, 600 * 48000u);
    EXPECT_LE(longest, std::size_t{48000}) << notes.size() << " notes";
  }
}

TEST(GroupedRender, AStopIsSeenWhileNotesAreBuiltAndWhileGroupsRender) {
  std::vector<RenderEvent> notes;
  for (int i = 0; i < 20000; ++i) notes.push_back({.voice = "RS", .time = i * 0.1});
  for (const unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    {  // asked before the start: nothing is built or handed on
      std::stop_source stop;
      stop.request_stop();
      std::size_t built = 0, frames = 0;
      EXPECT_THROW(renderTo(notes, 2000, [&](const float*, std::size_t n) { frames += n; },
                            {.onNote = [&](std::string_view) { ++built; }, .everyNote = true, .threads = threads,
                             .stop = stop.get_token()}),
                   RenderCancelled);
      EXPECT_EQ(built, 0u);
      EXPECT_EQ(frames, 0u);
    }
    {  // asked while the notes are built: not one more is built
      std::stop_source stop;
      std::size_t built = 0;
      EXPECT_THROW(renderTo(notes, 2000, [](const float*, std::size_t) {},
                            {.onNote = [&](std::string_view) { if (++built == 100) stop.request_stop(); },
                             .everyNote = true, .threads = threads, .stop = stop.get_token()}),
                   RenderCancelled);
      EXPECT_EQ(built, 100u);
    }
    {  // asked while the groups render and the mix is handed on: the render ends at once
      std::stop_source stop;
      std::size_t blocks = 0;
      EXPECT_THROW(renderSongTo(denseSong(), 600, [&](const float*, std::size_t) {
                     ++blocks;
                     stop.request_stop();
                   }, {.threads = threads, .stop = stop.get_token()}),
                   RenderCancelled);
      EXPECT_EQ(blocks, 1u);
    }
  }
}

}  // namespace
}  // namespace kelvane::sequencer
