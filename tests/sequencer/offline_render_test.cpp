// Offline rendering of note lists and songs: lengths, results and every failure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "audio/webaudio/errors.h"
#include "instruments/random_source.h"
#include "tests/instruments/render_probe.h"
#include "sequencer/errors.h"
#include "sequencer/note_plan.h"
#include "sequencer/offline_render.h"

namespace kelvane::sequencer {
namespace {

// Checks note lists and songs rendered two ways: as a future holding the whole sample vector, and
// as blocks passed to a sink. The tests judge the result by its size, by peak or pitch within a
// time window, or by comparison with a second render. The streaming helpers further down gather a
// sink's blocks into one vector, so both ways can be measured alike. Renders compared with each
// other share a seed, because noise voices draw random numbers; the last test shows what happens
// without one.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An empty vector passes, so callers that care about length check the size as well. Negative zero
// counts as silence, while NaN compares unequal to 0 and fails.
bool allZero(const std::vector<float>& samples) {
  for (float s : samples)
    if (s != 0) return false;
  return true;
}

TEST(OfflineRender, FrameCountsRoundToTheNearestFrameWithHalvesUp) {
  EXPECT_EQ(render({}, 0.5).get().size(), 24000u);
  // 2.5 frames become 3, while 1.4999 frames in the next check become 1, so the rounding point is
  // exactly one half.
  EXPECT_EQ(render({}, 2.5 / 48000).get().size(), 3u);
  EXPECT_EQ(render({}, 1.4999 / 48000).get().size(), 1u);
  // 0.4 of a frame rounds to 0 frames, which is refused although the duration itself is above
  // zero.
  EXPECT_THROW(render({}, 0.4 / 48000).get(), RenderError);
  // With no duration given the render lasts 2 s, which is 96000 frames at 48000 a second.
  const auto silence = render({}).get();
  EXPECT_EQ(silence.size(), 96000u);
  EXPECT_TRUE(allZero(silence));
  EXPECT_TRUE(allZero(renderSong(defaultSong(), 2).get()));
  EXPECT_EQ(renderSong(defaultSong(), 2).get().size(), 96000u);
}

// Runs a table of bad inputs and requires two things of each: the call itself returns normally,
// and the failure comes out of the future as a RenderError or a SongError.
TEST(OfflineRender, EveryFailureRejectsTheResult) {
  struct Case {
    std::string name;
    // Held as a callable so that the render starts inside the loop, where a throw from the call
    // can be told apart from one out of get().
    std::function<std::future<std::vector<float>>()> call;
    // Left empty, it matches any message, since every string starts with the empty one; those
    // cases check only the error's type.
    std::string says{};  // how the message begins, where it names a note
  };
  // The event under test goes second, behind a valid claves note, so the expected messages say
  // notes[1] and show that the index is the note's place in the list.
  auto note = [](RenderEvent e) { return std::vector<RenderEvent>{{.voice = "CL", .time = 0}, e}; };
  // The bass drum is switched on before the song is spoiled, so the BD kit entry is needed by a
  // sounding step and the faults in its knobs are reached.
  auto song = [](auto spoil) {
    Song s = defaultSong();
    s.patterns[0]["BD"][0] = true;
    spoil(s);
    return s;
  };
  // One frame more than the longest context the engine accepts, turned into seconds.
  const double tooLong = (static_cast<double>(audio::OfflineAudioContext::kMaxLength) + 1) / 48000;
  const std::vector<Case> cases = {
      {"zero duration", [] { return render({}, 0); }},
      {"negative duration", [] { return render({}, -1); }},
      {"NaN duration", [] { return render({}, kNaN); }},
      {"infinite duration", [] { return render({}, kInf); }},
      {"longer than the engine holds", [=] { return render({}, tooLong); }},
      {"song of zero duration", [] { return renderSong(defaultSong(), 0); }},
      {"song of NaN duration", [] { return renderSong(defaultSong(), kNaN); }},
      {"song longer than the engine holds", [=] { return renderSong(defaultSong(), tooLong); }},
      {"negative note time", [=] { return render(note({.voice = "BD", .time = -0.5})); },
       "notes[1] (BD at -0.5 s): time -0.5 is before the start"},
      {"NaN note time", [=] { return render(note({.voice = "SD", .time = kNaN})); },
       "notes[1] (SD at NaN s): time NaN is not a number"},
      {"NaN level", [=] { return render(note({.voice = "CP", .time = 0, .p = {.level = kNaN}})); },
       "notes[1] (CP at 0 s): p.level NaN is not a finite number"},
      {"NaN gain", [=] { return render(note({.voice = "CY", .time = 0, .gain = kNaN})); },
       "notes[1] (CY at 0 s): gain NaN is not a finite number"},
      {"huge decay", [=] { return render(note({.voice = "OH", .time = 0, .p = {.decay = 1e308}})); },
       "notes[1] (OH at 0 s): p.decay 1e+308 is beyond what voice OH can be built with: p.decay may be at most 512"},
      {"huge kit knob", [=] { return renderSong(song([](Song& s) { s.kit["BD"].decay = 1e308; }), 1); },
       "song.kit.BD.decay 1e+308 is beyond what voice BD can be built with: song.kit.BD.decay may be at most 512"},
      {"NaN kit knob", [=] { return renderSong(song([](Song& s) { s.kit["BD"].tone = kNaN; }), 1); },
       "song.kit.BD.tone NaN is not a finite number"},
      {"bpm 0", [=] { return renderSong(song([](Song& s) { s.bpm = 0; }), 1); }},
      {"negative bpm", [=] { return renderSong(song([](Song& s) { s.bpm = -10; }), 1); }},
      {"NaN bpm", [=] { return renderSong(song([](Song& s) { s.bpm = kNaN; }), 1); }},
      {"infinite bpm", [=] { return renderSong(song([](Song& s) { s.bpm = kInf; }), 1); }},
      {"bpm with steps shorter than a frame", [=] { return renderSong(song([](Song& s) { s.bpm = 1e9; }), 1); }},
      {"missing pattern", [=] { return renderSong(song([](Song& s) { s.variation = "B"; s.patterns.resize(1); }), 1); }},
      {"missing accent row", [=] { return renderSong(song([](Song& s) { s.patterns[0].erase("AC"); }), 1); }},
      {"missing instrument row", [=] { return renderSong(song([](Song& s) { s.patterns[0].erase("CH"); }), 1); }},
      {"missing kit entry", [=] { return renderSong(song([](Song& s) { s.kit.erase("BD"); }), 1); }},
      {"kit entry without level", [=] { return renderSong(song([](Song& s) { s.kit["BD"] = {}; }), 1); }},
  };
  for (const Case& c : cases) {
    std::future<std::vector<float>> result;
    // The assignment only starts the render. A throw here would mean the failure bypassed the
    // future, and the ASSERT ends the whole test rather than going on to get() an empty future.
    ASSERT_NO_THROW(result = c.call()) << c.name << ": failures come through the result";
    try {
      result.get();
      ADD_FAILURE() << c.name << ": rendered";
    } catch (const audio::AudioError& e) {
      // This handler stands ahead of the general one so that an engine error gets its own failure
      // text. Bad input has to be caught in terms of the note or song field before the engine
      // meets it.
      ADD_FAILURE() << c.name << ": in the engine's words, naming no note or field: " << e.what();
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.says)) << c.name << ": " << e.what();
      // The handler takes any runtime_error, so the type is checked separately; either of the two
      // sequencer errors will do.
      EXPECT_TRUE(dynamic_cast<const RenderError*>(&e) || dynamic_cast<const SongError*>(&e)) << c.name;
    }
  }
}

TEST(OfflineRender, NotesTakeTheRenderDefaultsWithTheirOwnKnobsInPlace) {
  // Claves at level 1 peak near 0.45; at level 0.5 and gain 2, near 0.45 × 0.25 × 2.
  const auto full = render({{.voice = "CL", .time = 0.1}}, 0.5).get();
  EXPECT_NEAR(testing::peak(full), 0.45, 0.01);
  // Exactly zero, not merely quiet: nothing may sound before the note's start at 0.1 s.
  EXPECT_EQ(testing::peak(full, 0, 0.1), 0);
  const auto half = render({{.voice = "CL", .time = 0.1, .p = {.level = 0.5}, .gain = 2}}, 0.5).get();
  EXPECT_NEAR(testing::peak(half), 0.225, 0.005);
  // Tuning 1 raises the low tom by 0.2 octave; the other knobs stay at their defaults.
  const auto tom = render({{.voice = "LT", .time = 0, .p = {.tuning = 1}}}, 0.7).get();
  // 95 Hz times 2 to the power 0.2 is about 109.1 Hz. The window starts at 0.3 s to leave out the
  // tom's opening pitch sweep.
  EXPECT_NEAR(testing::frequencyBetween(tom, 0.3, 0.6), 95 * std::pow(2, 0.2), 0.3);
}

// Covers notes that are passed over without an error: an unknown code, the accent, which has no
// sound of its own, a gain or level of zero, and starts at or past the end. The claves at 0.5 s
// show that the end itself is excluded.
TEST(OfflineRender, UnknownVoicesSilentNotesAndNotesAfterTheEndAddNothing) {
  const auto samples = render({{.voice = "ZZ", .time = 0},
                               {.voice = "AC", .time = 0},
                               {.voice = "BD", .time = 0, .gain = 0},
                               {.voice = "SD", .time = 0, .p = {.level = 0}},
                               {.voice = "CL", .time = 0.5},
                               {.voice = "CL", .time = 0.7}},
                              0.5)
                           .get();
  EXPECT_TRUE(allZero(samples));
}

// At the default 120 bpm a step lasts 0.125 s, so sixteen steps fill the 2 s. Looking only at the
// first 10 ms of each step catches a missing or late note.
TEST(OfflineRender, SongsPlayEveryStepBeforeTheEndFromStepZero) {
  Song song = defaultSong();
  song.alt["RS"] = true;  // claves: a clean decaying sine on each step
  for (auto& on : song.patterns[0]["RS"]) on = true;
  const auto samples = renderSong(song, 2.0).get();
  for (int step = 0; step < 16; ++step)
    EXPECT_GT(testing::peak(samples, step * 0.125, step * 0.125 + 0.01), 0.2f) << "step " << step;
}

// Changes the caller's list and song after the calls but before reading the results. If either
// render still looked at its input, the zeroed gain or cleared step would silence it and the peak
// would fall below the limit.
TEST(OfflineRender, TheGraphIsBuiltBeforeTheCallReturns) {
  std::vector<RenderEvent> events = {{.voice = "CL", .time = 0}};
  auto result = render(events, 0.2);
  events[0].gain = 0;
  Song song = defaultSong();
  song.patterns[0]["RS"][0] = true;
  auto songResult = renderSong(song, 0.2);
  song.patterns[0]["RS"][0] = false;
  EXPECT_GT(testing::peak(result.get()), 0.4f);
  EXPECT_GT(testing::peak(songResult.get()), 0.1f);
}

TEST(OfflineRender, StreamedRendersEqualRendersIntoMemory) {
  Song song = demoSong();
  song.patterns[0]["CY"][3] = true;
  song.patterns[0]["OH"][6] = true;
  // Takes a function that accepts a sink, so songs and note lists share one collector. Each block
  // is copied as it arrives.
  auto streamed = [](auto render) {
    std::vector<float> samples;
    render([&](const float* block, std::size_t n) { samples.insert(samples.end(), block, block + n); });
    return samples;
  };
  // Both ways of rendering need the same seed, or their noise would differ by far more than the
  // tolerance below.
  const StreamSettings seeded{.seed = 42};
  const auto inMemory = renderSong(song, 4.5, seeded).get();
  const auto byBlocks = streamed([&](const SampleSink& sink) { renderSongTo(song, 4.5, sink, seeded); });
  const std::vector<RenderEvent> notes = {{.voice = "OH", .time = 0.3}, {.voice = "CH", .time = 0.1}, {.voice = "MA", .time = 0}};
  const auto notesInMemory = render(notes, 1, seeded).get();
  const auto notesByBlocks = streamed([&](const SampleSink& sink) { renderTo(notes, 1, sink, seeded); });
  EXPECT_EQ(inMemory.size(), 216000u);
  ASSERT_EQ(byBlocks.size(), inMemory.size());
  // Notes joining the mix at other moments may add in another order: equal up to float rounding.
  for (std::size_t n = 0; n < inMemory.size(); ++n) ASSERT_NEAR(byBlocks[n], inMemory[n], 1e-6) << "frame " << n;
  // The short note list must match exactly, unlike the song above, which is allowed rounding
  // differences.
  EXPECT_EQ(notesByBlocks, notesInMemory);

  EXPECT_THROW(renderSongTo(song, MAX_STREAM_SECONDS + 1, [](const float*, std::size_t) {}), RenderError);
  Song broken = song;
  broken.kit.erase("SD");
  std::size_t blocks = 0;
  EXPECT_THROW(renderSongTo(broken, 2, [&](const float*, std::size_t) { ++blocks; }), SongError);
  EXPECT_EQ(blocks, 0u) << "a song that fails within its first second fails before any block";
}

// The seed is set to 5 whatever the caller passes, so lists rendered by separate calls can be
// compared sample for sample. The caller's settings are copied, not changed.
std::vector<float> streamNotes(const std::vector<RenderEvent>& notes, double duration, const StreamSettings& settings) {
  std::vector<float> samples;
  StreamSettings seeded = settings;
  seeded.seed = 5;
  renderTo(notes, duration, [&](const float* block, std::size_t n) { samples.insert(samples.end(), block, block + n); },
           seeded);
  return samples;
}

// A closed hat cuts the open hat listed most recently before it, whatever their times. In the
// first case the cut at 0.5 s goes to the hat due at 1.0 s, so the one at 0.1 s rings on. The
// order must hold on both sides of the kNotesBuiltWhole limit.
TEST(OfflineRender, AListsChokesKeepTheirListOrderHoweverTheListIsBuilt) {
  // Each list, built whole and (with silent notes added to make it long) as the render goes: the
  // open hats alone, against the first open hat alone.
  struct Case {
    std::string name;
    std::vector<RenderEvent> notes;
    bool firstRingsOut;  // the first open hat is heard whole
  };
  const std::vector<Case> cases = {
      {"a closed hat cuts the open hat listed last before it, though that one starts later",
       {{.voice = "OH", .time = 0.1}, {.voice = "OH", .time = 1.0}, {.voice = "CH", .time = 0.5}}, true},
      {"an open hat after the end is not built but still takes the cut",
       {{.voice = "OH", .time = 0.1}, {.voice = "OH", .time = 5}, {.voice = "CH", .time = 0.2}}, true},
      {"a closed hat cuts an open hat it follows", {{.voice = "OH", .time = 0.1}, {.voice = "CH", .time = 0.2}}, false},
  };
  const auto first = streamNotes({{.voice = "OH", .time = 0.1}}, 2, {});
  // Makes sure the uncut hat is still audible after 0.3 s; without this, the near-silence expected
  // of a cut hat would prove nothing.
  ASSERT_GT(testing::peak(first, 0.3, 0.5), 0.01f);
  // No extra notes keeps the list short; kNotesBuiltWhole + 1 silent ones take it past the limit
  // on their own, whatever the case adds.
  for (const std::size_t silent : {std::size_t{0}, kNotesBuiltWhole + 1}) {
    for (const Case& c : cases) {
      std::vector<RenderEvent> notes = c.notes;
      notes.insert(notes.end(), silent, RenderEvent{.voice = "BD", .time = 1.9, .p = {.level = 0}});
      // Soloing the open hats keeps the closed hat out of the samples, yet it must still make its
      // cut.
      const auto openHats = streamNotes(notes, 2, {.soloInstrument = "OH"});
      if (c.firstRingsOut) {
        EXPECT_EQ(openHats, first) << c.name << ", " << silent << " silent notes";
      } else {
        // The cut falls at 0.2 s, so the hat has 0.1 s to die away before it is measured.
        EXPECT_LT(testing::peak(openHats, 0.3), 1e-5f) << c.name << ", " << silent << " silent notes";
      }
    }
  }
}

// The snare at 1 s lies exactly on the end and is left out like the later clap. The onNote record
// shows they were never built, which silence alone could not.
TEST(OfflineRender, NotesAtOrAfterTheEndOfAStreamedListAreNotBuilt) {
  std::vector<std::string> built;
  const auto samples = streamNotes({{.voice = "BD", .time = 0}, {.voice = "SD", .time = 1}, {.voice = "CP", .time = 2.5}},
                                   1, {.onNote = [&](std::string_view code) { built.emplace_back(code); }});
  EXPECT_EQ(built, std::vector<std::string>{"BD"});
  EXPECT_EQ(samples.size(), 48000u);
}

// Unlike streamNotes, this leaves the seed to the caller.
std::vector<float> streamSong(const Song& song, double duration, const StreamSettings& settings) {
  std::vector<float> samples;
  renderSongTo(song, duration, [&](const float* block, std::size_t n) { samples.insert(samples.end(), block, block + n); },
               settings);
  return samples;
}

// Renders each instrument solo and adds the parts up. The sum can match the full mix only if a
// solo render keeps the chokes and random draws that the muted instruments take part in.
TEST(OfflineRender, EachInstrumentAloneIsExactlyItsPartOfTheFullRender) {
  // Open hats choked by closed hats, noise, metal banks and an alternate voice.
  Song song = demoSong();
  song.alt["CP"] = true;
  song.patterns[0]["OH"][2] = song.patterns[0]["CY"][5] = song.patterns[0]["CP"][1] = true;
  std::vector<std::string> played;
  const auto full =
      streamSong(song, 2.5, {.onNote = [&](std::string_view code) { played.emplace_back(code); }, .seed = 7});
  // Summed in double so that adding the parts brings in next to no rounding of its own.
  std::vector<double> sum(full.size());
  std::vector<std::string> sounding;
  for (const std::string_view code : INSTRUMENTS) {
    const auto alone = streamSong(song, 2.5, {.soloInstrument = std::string(code), .seed = 7});
    ASSERT_EQ(alone.size(), full.size());
    if (!allZero(alone)) sounding.emplace_back(code);
    for (std::size_t n = 0; n < full.size(); ++n) sum[n] += alone[n];
  }
  // The maracas play in the hand clap's place and are told as CP.
  EXPECT_EQ(sounding, (std::vector<std::string>{"BD", "SD", "CP", "CB", "CY", "OH", "CH"}));
  // The played codes come in note order with repeats, so both lists are compared as sets.
  EXPECT_EQ(std::set<std::string>(played.begin(), played.end()), std::set<std::string>(sounding.begin(), sounding.end()));
  for (std::size_t n = 0; n < full.size(); ++n) ASSERT_NEAR(sum[n], full[n], 1e-6) << "frame " << n;
}

TEST(OfflineRender, StepsStopAtTheirEndWhileTheRenderRingsOnAtAnyRate) {
  Song song = defaultSong();
  song.alt["RS"] = true;  // claves: a short, clean note
  song.patterns[0]["RS"][0] = true;
  for (const double rate : {48000.0, 22050.0}) {
    // Steps from 2.0 s on are left out while the render runs to 2.5 s. A bar lasts 2 s here, so
    // step 0 would sound again exactly at that limit.
    const auto ringing = streamSong(song, 2.5, {.sampleRate = rate, .stepsBefore = 2.0});
    const auto looping = streamSong(song, 2.5, {.sampleRate = rate});
    ASSERT_EQ(ringing.size(), static_cast<std::size_t>(2.5 * rate)) << rate;
    // Turns seconds into frames with the rate under test, since the same time falls on a different
    // frame at 22050 than at 48000.
    auto peakFrom = [rate](const std::vector<float>& samples, double from) {
      float peak = 0;
      for (std::size_t n = static_cast<std::size_t>(from * rate); n < samples.size(); ++n) peak = std::max(peak, std::abs(samples[n]));
      return peak;
    };
    EXPECT_GT(peakFrom(ringing, 0), 0.1f) << rate;
    EXPECT_EQ(peakFrom(ringing, 2.0), 0) << rate << ": the second bar's first step was left out";
    // The control: without stepsBefore the second bar's note is there, so the silence above comes
    // from the setting.
    EXPECT_GT(peakFrom(looping, 2.0), 0.1f) << rate;
  }
}

// With no seed set, two renders of the same notes must draw different noise; a fixed default seed
// would make them equal.
TEST(OfflineRender, UnseededRendersOfNoiseDiffer) {
  const std::vector<RenderEvent> notes = {{.voice = "SD", .time = 0}, {.voice = "OH", .time = 0.01}};
  EXPECT_NE(render(notes, 0.3).get(), render(notes, 0.3).get());
}

}  // namespace
}  // namespace kelvane::sequencer
