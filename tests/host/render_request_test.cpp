// Render requests through the bridge: read on the loop, rendered on the workers, answered on the
// loop; the samples are the engine's, failures carry the engine's message, and the metal list a
// render uses is the one that stood when its request was read.
#include "host/bridge/panel_bridge.hpp"

#include "audio/webaudio/audio_context.h"
#include "tests/support/manual_output.h"
#include "instruments/primitives.h"
#include "instruments/random_source.h"
#include "sequencer/offline_render.h"
#include "sequencer/song_json.h"
#include "sequencer/timer_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::bridge {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Two seconds at 48000 frames a second. It is also the length a render gets when its request
// carries no duration.
constexpr std::size_t kTwoSeconds = 96000;

// A bridge whose loop is the test's thread: what the workers post back runs when the test waits.
class RenderRig {
 public:
  // Tests that want refusals pass a small budget; the others take the default, which has room for
  // renders of 2400 s.
  explicit RenderRig(std::size_t renderBudget = RenderBudget::kDefaultBytes) : renderBudget_(renderBudget) {}

  // Posts `message` and waits for its answer, running what the workers post meanwhile.
  Reply answer(const std::string& message) {
    // The slot is shared with the callback because the callback can outlive this call: when the
    // wait times out, the bridge may still hold it and write a late answer, and a local variable
    // would be gone by then.
    auto got = std::make_shared<std::optional<Reply>>();
    bridge.handle(message, [got](Reply reply) { *got = std::move(reply); });
    // If handle answered before returning, as it does for a request beyond the budget, the
    // condition already holds and no posted task runs.
    runUntil([&] { return got->has_value(); });
    // After a timeout runUntil has already recorded the failure. The refused reply only lets the
    // caller carry on with something to inspect.
    return got->has_value() ? std::move(**got) : Reply::refused("no answer in time");
  }

  // For renders that must succeed: a failure is recorded without ending the test, and the reply's
  // samples are returned either way. The message is cut to 120 characters because some requests
  // hold thousands of notes.
  std::vector<float> samples(const std::string& message) {
    Reply reply = answer(message);
    EXPECT_TRUE(reply.accepted) << message.substr(0, 120) << " failed: " << reply.error;
    if (reply.accepted) {
      // The JSON value carries just the frame count; the samples travel beside it in the reply.
      // The comparison reads their size, so it has to come before they are moved out.
      EXPECT_EQ(reply.value, json({{"frames", reply.samples.size()}}));
    }
    // The move is needed: a member of a local variable is not moved implicitly on return, so the
    // whole buffer would be copied.
    return std::move(reply.samples);
  }

  // Runs posted tasks until `done()` holds (or a minute has gone, which fails the test).
  template <class Done>
  void runUntil(Done done) {
    // One deadline covers the whole wait, not each task. It counts only while the queue is empty,
    // since a task already posted satisfies the wait even after the minute is over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // `done` is called with this lock held, so it may only look at results. Posting to the loop
    // from it would lock the same mutex twice.
    std::unique_lock lock(mutex_);
    while (!done()) {
      // The queue itself is the condition, so a task posted before the wait began is found at once
      // and a spurious wake-up changes nothing.
      if (!wake_.wait_until(lock, deadline, [&] { return !posted_.empty(); })) {
        ADD_FAILURE() << "nothing was answered within a minute";
        return;
      }
      auto task = std::move(posted_.front());
      posted_.pop_front();
      // The lock is released while the task runs, because the task may post another one, which
      // takes the same mutex, and the workers must be able to post meanwhile.
      lock.unlock();
      task();
      lock.lock();
    }
  }

 private:
  std::size_t renderBudget_;
  audio::MetalList metalList_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Filled by the bridge's post function from whichever thread calls it and emptied in order by
  // runUntil on the test's thread, both under mutex_.
  std::deque<std::function<void()>> posted_;
  sequencer::TimerQueue timers_;

 public:
  // Declared last so that it is destroyed first: its post function uses the mutex, queue and
  // condition variable above, and it is given the timers and the metal list. Moving it up would
  // leave it with members already destroyed.
  PanelBridge bridge{timers_,
                     metalList_,
                     {},
                     [] { return audio::AudioContext::create({.output = std::make_unique<audio::ManualOutput>()}); },
                     [this](std::function<void()> task) {
                       {
                         // The inner block ends the lock before the notification, so the woken
                         // thread does not run straight into a mutex still held.
                         std::lock_guard lock(mutex_);
                         posted_.push_back(std::move(task));
                       }
                       // Waking one thread is enough, as the test's thread is the only one that
                       // waits.
                       wake_.notify_one();
                     },
                     renderBudget_};
};

// The events go as JSON text inside a string, not as a nested list. Leaving the duration out
// differs from sending null: without the key the render lasts 2 s, while null counts as NaN and
// fails.
std::string render(const std::string& events, const json& duration = nullptr, bool withDuration = true) {
  json message = {{"kind", "render"}, {"events", events}};
  if (withDuration) message["duration"] = duration;
  return message.dump();
}
// The explicit json makes this call pick the overload above, an exact match; a plain double would
// call this function again without end.
std::string render(const std::string& events, double duration) { return render(events, json(duration)); }

std::string renderSong(const std::string& song, const json& duration) {
  json message = {{"kind", "renderSong"}, {"song", song}};
  // A discarded value stands for "send no duration", because null is itself a value that the tests
  // send. Unlike a note list, a song without a duration is refused.
  if (!duration.is_discarded()) message["duration"] = duration;
  return message.dump();
}

// True for an empty vector as well, so callers check the length separately. A NaN makes it false.
bool allZero(const std::vector<float>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0; });
}

TEST(RenderRequest, ANoteListRendersAsTheEngineRendersItWhereverItIsBuilt) {
  RenderRig rig;
  const auto empty = rig.samples(render("[]", json(nullptr), false));  // no duration: 2 s
  EXPECT_EQ(empty.size(), kTwoSeconds);
  EXPECT_TRUE(allZero(empty));

  // Toms and congas have no noise and no random phase: the same notes give the same samples.
  const std::string notes =
      R"([{"voice":"LT","time":0},{"voice":"MC","time":0.25,"p":{"tuning":0.8}},{"voice":"HT","time":0.5,"gain":1.5}])";
  const auto got = rig.samples(render(notes, 1.0));
  std::vector<float> expected;
  // The engine hands over its samples in blocks, which are joined here into one buffer. The
  // comparison below is exact, with no tolerance.
  sequencer::renderTo(sequencer::parseEvents(notes), 1.0, [&](const float* s, std::size_t n) {
    expected.insert(expected.end(), s, s + n);
  });
  // Ends the test on a wrong length, so the peak check further down never dereferences the maximum
  // of an empty buffer.
  ASSERT_EQ(got.size(), 48000u);
  EXPECT_EQ(got, expected);
  // Two silent buffers would be equal too; this makes sure that the notes sounded.
  EXPECT_GT(*std::max_element(got.begin(), got.end()), 0.1f);
}

TEST(RenderRequest, TheLengthIsTheDurationInFramesAndAFrameCountBelowOneFails) {
  struct Case {
    json duration;
    std::size_t frames;       // 0: fails
    const char* error = "";  // the start of the error
  };
  // The length is the duration times 48000, rounded: 2.5 / 48000 s gives 3 frames, 0.4 / 48000 s
  // gives 0 and fails. At the other end, 2800 s would be 134400000 frames, while the limit of
  // 2796.2 s is about 134217600.
  const std::vector<Case> cases = {
      {0.5, 24000},
      {2.5 / 48000, 3},  // an exact half goes up
      {0.4 / 48000, 0, "the render's duration 8.33333e-06 s gives no frame at 48000 Hz"},
      {0, 0, "the render's duration 0 s gives no frame"},
      {-1, 0, "the render's duration -1 s gives no frame"},
      {nullptr, 0, "the render's duration must be a number of seconds (got NaN)"},  // NaN from the page
      {2800, 0, "the render's duration 2800 s is longer than the longest render, 2796.2"},
  };
  RenderRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration.dump());
    const Reply reply = rig.answer(render("[]", c.duration));
    if (c.frames) {
      EXPECT_TRUE(reply.accepted) << reply.error;
      EXPECT_EQ(reply.samples.size(), c.frames);
    } else {
      EXPECT_FALSE(reply.accepted);
      // Just the start is compared, as some of these messages go on after the part given in the
      // table.
      EXPECT_THAT(reply.error, StartsWith(c.error));
      EXPECT_TRUE(reply.samples.empty());
    }
  }
}

TEST(RenderRequest, NotesFailOnlyWhereTheEngineFailsNamingTheNoteAndFieldAsTheCommandLineDoes) {
  struct Case {
    const char* what;
    std::string notes;
    std::string error;  // empty: renders silence
  };
  // JSON has no NaN, so null, a missing field and text in place of a number all reach the engine
  // as NaN and are reported that way. The index in the message counts from 0 and includes good
  // notes: the second note is notes[1].
  const std::vector<Case> cases = {
      {"an object for the list", R"({"voice":"BD","time":0})", "render: the events must be a list of notes, got an object"},
      {"a number for the list", "5", "render: the events must be a list of notes, got 5"},
      {"null for the list (undefined in the page)", "null", "render: the events must be a list of notes, got null"},
      {"a negative time", R"([{"voice":"BD","time":-1}])",
       "notes[0] (BD at -1 s): time -1 is before the start; a note's time is seconds from the start, 0 or more"},
      {"a time that is not a number", R"([{"voice":"BD","time":null}])", "notes[0] (BD at NaN s): time NaN is not a number"},
      {"no time", R"([{"voice":"BD"}])", "notes[0] (BD at NaN s): time NaN is not a number"},
      {"a time given as text", R"([{"voice":"BD","time":"0"}])", "notes[0] (BD at NaN s): time NaN is not a number"},
      {"a level that is not a number", R"([{"voice":"BD","time":0,"p":{"level":null}}])",
       "notes[0] (BD at 0 s): p.level NaN is not a finite number (the knobs go from 0 to 1"},
      {"a knob far too large", R"([{"voice":"CL","time":0},{"voice":"OH","time":0.5,"p":{"decay":1e308}}])",
       "notes[1] (OH at 0.5 s): p.decay 1e+308 is beyond what voice OH can be built with: p.decay may be at most 512"},
      {"a gain that is not a number", R"([{"voice":"CH","time":0,"gain":"loud"}])",
       "notes[0] (CH at 0 s): gain NaN is not a finite number"},
      {"a bad note after good ones", R"([{"voice":"BD","time":0},{"voice":"SD","time":-0.5}])",
       "notes[1] (SD at -0.5 s): time -0.5 is before the start"},
      // Nothing to build, so nothing fails.
      {"an unknown voice at a bad time", R"([{"voice":"XX","time":-1},{"voice":"bd","time":null}])", ""},
      {"a voice that is not text", R"([{"voice":5,"time":0},{"time":0}])", ""},
      {"notes that are not objects", R"([7,null,"BD",[]])", ""},
      {"level 0, at a bad time", R"([{"voice":"BD","time":-1,"p":{"level":0}}])", ""},
      {"a negative gain", R"([{"voice":"SD","time":0,"gain":-1}])", ""},
      {"a gain of 0 with no time", R"([{"voice":"CY","gain":0}])", ""},
      {"a note at the end", R"([{"voice":"BD","time":2}])", ""},
  };
  RenderRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 2 s matter to the last case: a note at time 2 would start at frame 96000, one past the
    // last frame, so it is never built.
    const Reply reply = rig.answer(render(c.notes, 2.0));
    if (c.error.empty()) {
      EXPECT_TRUE(reply.accepted) << reply.error;
      EXPECT_EQ(reply.samples.size(), kTwoSeconds);
      EXPECT_TRUE(allZero(reply.samples));
    } else {
      EXPECT_FALSE(reply.accepted);
      EXPECT_THAT(reply.error, StartsWith(c.error));
    }
  }
}

TEST(RenderRequest, ASongFailsOnlyWhenAStepNeedsWhatItLacks) {
  struct Case {
    const char* what;
    std::string song;
    json duration;
    std::string error;  // empty: renders silence
  };
  // One hit on step 1 makes BD sound, which is what forces the song to have a tempo, a kit entry
  // and a level for it.
  const std::string bdRow = R"("BD":[1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0])";
  // Missing and malformed differ: a song without patterns is silent, but patterns that are not a
  // list fail. Rows are looked up with AC first, then BD, and an absent row fails while an empty
  // one counts as all steps off. That is why the kit cases spell out eleven empty rows: without
  // them the row error would come before the kit error.
  const std::vector<Case> cases = {
      {"an empty song", "{}", 2, ""},
      {"no song (null)", "null", 2, ""},
      {"a song that is not an object", "[1,2]", 2, ""},
      {"no duration", "{}", json(json::value_t::discarded),
       "renderSong: the duration is missing: give the number of seconds to render"},
      {"a duration that is not a number", "{}", nullptr, "the render's duration must be a number of seconds"},
      {"patterns that are not a list", R"({"patterns":5})", 2, R"(the song has no pattern A, which variation "A" plays)"},
      {"a pattern that is not an object", R"({"patterns":[[]]})", 2, "pattern A has no AC row"},
      {"no pattern B in bar 2 under AB", R"({"patterns":[{"AC":[]}],"variation":"AB"})", 2,
       "pattern A has no BD row"},
      {"a pattern without the accent row", R"({"patterns":[{)" + bdRow + "}]}", 2,
       "pattern A has no AC row"},
      {"a tempo that is not a number", R"({"bpm":null})", 2, "the song's bpm must be a positive number (got nan)"},
      {"a tempo given as text", R"({"bpm":"120"})", 2, "the song's bpm must be a positive number (got nan)"},
      {"a kit without a sounding instrument",
       R"({"kit":{},"patterns":[{"AC":[],"SD":[],"LT":[],"MT":[],"HT":[],"RS":[],"CP":[],"CB":[],"CY":[],"OH":[],"CH":[],)" +
           bdRow + "}]}",
       2, "the kit has no entry for BD, which sounds on step 1 of pattern A"},
      {"a level that is not a number",
       R"({"kit":{"BD":{"level":"x"}},"patterns":[{"AC":[],"SD":[],"LT":[],"MT":[],"HT":[],"RS":[],"CP":[],"CB":[],"CY":[],"OH":[],"CH":[],)" +
           bdRow + "}]}",
       2, "kit entry BD has no level (BD sounds on step 1 of pattern A)"},
      // A knob the voice cannot be built with, named as the command line names it.
      {"a knob that is not a number",
       R"({"kit":{"BD":{"level":1,"tone":null}},"patterns":[{"AC":[],"SD":[],"LT":[],"MT":[],"HT":[],"RS":[],"CP":[],"CB":[],"CY":[],"OH":[],"CH":[],)" +
           bdRow + "}]}",
       2, "song.kit.BD.tone NaN is not a finite number (the knobs go from 0 to 1"},
      {"a knob far too large",
       R"({"kit":{"BD":{"level":1,"decay":1e308}},"patterns":[{"AC":[],"SD":[],"LT":[],"MT":[],"HT":[],"RS":[],"CP":[],"CB":[],"CY":[],"OH":[],"CH":[],)" +
           bdRow + "}]}",
       2, "song.kit.BD.decay 1e+308 is beyond what voice BD can be built with: song.kit.BD.decay may be at most 512"},
  };
  RenderRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One rig serves all the cases, so each also shows that a failed render leaves the bridge able
    // to answer the next.
    const Reply reply = rig.answer(renderSong(c.song, c.duration));
    if (c.error.empty()) {
      EXPECT_TRUE(reply.accepted) << reply.error;
      EXPECT_EQ(reply.samples.size(), kTwoSeconds);
      EXPECT_TRUE(allZero(reply.samples));
    } else {
      EXPECT_FALSE(reply.accepted);
      EXPECT_THAT(reply.error, StartsWith(c.error));
    }
  }
}

// First frame at or after `from` whose magnitude exceeds a threshold.
std::size_t onsetFrom(const std::vector<float>& samples, std::size_t from) {
  while (from < samples.size() && std::abs(samples[from]) < 1e-3f) ++from;
  // Equals the buffer's size when nothing is loud enough, and `from` itself when that frame is
  // already loud. A sound still ringing at `from` would therefore pass for a new onset.
  return from;
}

TEST(RenderRequest, ASongPlaysItsStepsFromTimeZeroWithFlagsAsTheScriptWouldReadThem) {
  RenderRig rig;
  // Rim shots on every step, as 1s, true and "x": the flags the page's script would count as on.
  json song = sequencer::songToJson(sequencer::defaultSong());
  song["patterns"][0]["RS"] = json::array();
  // Steps 0, 3, 6 and so on get 1, steps 1, 4, 7 true, and steps 2, 5, 8 "x", so a flag read
  // wrongly shows up as a gap at every third step.
  for (int step = 0; step < 16; ++step) song["patterns"][0]["RS"].push_back(step % 3 == 0 ? json(1) : step % 3 == 1 ? json(true) : json("x"));
  const auto samples = rig.samples(renderSong(song.dump(), 2));
  ASSERT_EQ(samples.size(), kTwoSeconds);
  for (std::size_t step = 0; step < 16; ++step) {
    // Sixteen steps of 6000 frames make 96000, so the pattern fills the 2 s exactly once. A step
    // lasts 0.125 s, a sixteenth note at 120 beats a minute.
    const std::size_t start = step * 6000;  // 0.125 s
    EXPECT_NEAR(static_cast<double>(onsetFrom(samples, start)), static_cast<double>(start), 2) << "step " << step;
  }
  // The page's song swings as the window's does: at 66, steps 2, 4, ... 40 ms (1920 frames) late.
  song["swing"] = 66;
  const auto swung = rig.samples(renderSong(song.dump(), 2));
  for (std::size_t step = 0; step < 16; ++step) {
    // The index counts from 0, so the late steps are the odd ones: index 1 starts at 6000 + 1920 =
    // 7920, which is 66 % of the 12000 frames of a pair.
    const std::size_t start = step * 6000 + (step % 2 == 1 ? 1920 : 0);
    // The search begins at the straight position, so a hit that was not delayed is found there and
    // fails the comparison.
    EXPECT_NEAR(static_cast<double>(onsetFrom(swung, step * 6000)), static_cast<double>(start), 2) << "swung step " << step;
  }
}

TEST(RenderRequest, ARenderUsesTheMetalListAsItStoodWhenItsRequestWasRead) {
  RenderRig rig;
  const std::string hat = render(R"([{"voice":"CH","time":0.01}])", 0.1);

  // Read before the list goes bad: renders with the list it copied.
  auto first = std::make_shared<std::optional<Reply>>();
  // Sent without waiting, so the list is changed while this render is still unanswered. Waiting
  // here would let it finish first and the test would show nothing.
  rig.bridge.handle(hat, [first](Reply reply) { *first = std::move(reply); });
  // The null entry is accepted here; it causes an error only when a voice is built from the list.
  // While waiting for this answer the loop may also deliver the first render's, which is why that
  // one has a slot of its own.
  EXPECT_TRUE(rig.answer(R"({"kind":"setMetalHz","values":[205.3,null,369.6]})").accepted);
  rig.runUntil([&] { return first->has_value(); });
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE((*first)->accepted) << (*first)->error;

  // Read after: the engine's error for the entry that is not a number.
  const Reply bad = rig.answer(hat);
  EXPECT_FALSE(bad.accepted);
  EXPECT_EQ(bad.error, "notes[0] (CH at 0.01 s): cannot be built: TypeError: OscillatorNode: frequency must be a finite number");
  // A render that builds no hat does not need the list.
  EXPECT_TRUE(rig.answer(render(R"([{"voice":"BD","time":0}])", 0.1)).accepted);

  // A valid list again: the render is the one a context with that list of its own makes.
  EXPECT_TRUE(rig.answer(R"({"kind":"setMetalHz","values":[1000,2000]})").accepted);
  // The hat's samples depend on random numbers, so the bridge gets the same seed as the direct
  // render below; without it the exact comparison could not hold.
  rig.bridge.seedRenders(7);
  const auto got = rig.samples(hat);
  // The direct render has a future of its own, so get() can block this thread without the rig's
  // loop having to run.
  const std::vector<float> expected =
      sequencer::render(sequencer::parseEvents(R"([{"voice":"CH","time":0.01}])"), 0.1,
                        {.seed = 7, .metalHz = std::vector<double>{1000, 2000}})
          .get();
  EXPECT_EQ(got, expected);
  EXPECT_GT(*std::max_element(got.begin(), got.end()), 0.01f);
}

TEST(RenderRequest, RendersInFlightTogetherAllSettleAndAGonePageStopsThem) {
  RenderRig rig;
  const json demo = sequencer::songToJson(sequencer::demoSong());
  std::vector<std::shared_ptr<std::optional<Reply>>> replies;
  // The lengths are mixed so that a later request may finish before an earlier one. Each reply has
  // its own slot, which ties it to its request whatever the order of the answers.
  for (double seconds : {3.0, 1.0, 2.0, 0.5}) {
    auto reply = replies.emplace_back(std::make_shared<std::optional<Reply>>());
    rig.bridge.handle(renderSong(demo.dump(), seconds), [reply](Reply r) { *reply = std::move(r); });
  }
  // Still four, however fast the workers are, because no posted task has run yet and a render is
  // settled on the loop.
  EXPECT_EQ(rig.bridge.rendersInFlight(), 4u);
  rig.runUntil([&] { return std::all_of(replies.begin(), replies.end(), [](auto& r) { return r->has_value(); }); });
  // The durations above times 48000, in the order in which they were asked for.
  const std::vector<std::size_t> frames = {144000, 48000, 96000, 24000};
  for (std::size_t i = 0; i < replies.size(); ++i) {
    ASSERT_TRUE(replies[i]->has_value());
    EXPECT_EQ((*replies[i])->samples.size(), frames[i]);
  }
  EXPECT_EQ(rig.bridge.rendersInFlight(), 0u);

  // Forty minutes of song, stopped as soon as it is asked for: answered long before it could finish.
  auto gone = std::make_shared<std::optional<Reply>>();
  const auto asked = std::chrono::steady_clock::now();
  rig.bridge.handle(renderSong(demo.dump(), 2400), [gone](Reply r) { *gone = std::move(r); });
  rig.bridge.pageGone();
  rig.runUntil([&] { return gone->has_value(); });
  ASSERT_TRUE(gone->has_value());
  EXPECT_FALSE((*gone)->accepted);
  EXPECT_EQ((*gone)->error, "renderSong: cancelled, as the page that asked for it went away");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  // Renders asked for afterwards run as before.
  EXPECT_EQ(rig.samples(render("[]", 0.5)).size(), 24000u);
}

TEST(RenderRequest, AGonePageAnswersEveryRenderAtOnceAndItsQueueFrees) {
  RenderRig rig;
  json notes = json::array();
  // The last note falls at about 2000 s, inside the 2400 s asked for, so there is a great deal to
  // read, plan and build.
  for (int i = 0; i < 100000; ++i) notes.push_back({{"voice", i % 2 ? "CH" : "BD"}, {"time", i * 0.02}});
  const std::string request = render(notes.dump(), 2400.0);
  std::vector<std::shared_ptr<std::optional<Reply>>> replies;
  for (int i = 0; i < 30; ++i) {  // far more than there are workers: most wait in the queue
    auto reply = replies.emplace_back(std::make_shared<std::optional<Reply>>());
    rig.bridge.handle(request, [reply](Reply r) { *reply = std::move(r); });
  }
  // The loop does not run during this sleep, so an answer posted by a worker stays in the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // some are being read, some planned or built
  const auto gone = std::chrono::steady_clock::now();
  rig.bridge.pageGone();
  for (const auto& reply : replies) {
    // Nothing runs the loop between pageGone and this check, so pageGone itself has to give every
    // answer before it returns.
    ASSERT_TRUE(reply->has_value()) << "a render of the gone page was left unanswered";
    EXPECT_EQ((*reply)->error, "render: cancelled, as the page that asked for it went away");
  }
  EXPECT_EQ(rig.bridge.rendersInFlight(), 0u);
  // The workers are free again at once: a short render behind them is answered as soon as made.
  EXPECT_EQ(rig.samples(render("[]", 0.5)).size(), 24000u);
  const auto took = std::chrono::steady_clock::now() - gone;
  std::printf("a render asked for after the page went was answered %.3f s later\n",
              std::chrono::duration<double>(took).count());
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(RenderRequest, RendersBeyondTheBudgetAreRefusedUntilSamplesHeldGo) {
  // 2^20 bytes at 4 bytes a sample.
  RenderRig rig(std::size_t{1} << 20);  // room for 262144 samples
  Reply held = rig.answer(render("[]", 5.0));  // 240000 samples
  ASSERT_TRUE(held.accepted) << held.error;
  EXPECT_GE(rig.bridge.renderBudget().used(), 240000 * sizeof(float));

  // 48000 samples need 192000 bytes; with the 960000 already held that makes 1152000, more than
  // the 1048576 allowed. The message rounds up to whole MiB, so both amounts read as 1 MiB.
  const Reply refused = rig.answer(render("[]", 1.0));
  EXPECT_EQ(refused.error,
            "render: refused: its 1 MiB of samples would take the page's renders past the 1 MiB they may hold together "
            "(1 MiB are held by renders under way, waiting, or not yet fetched); ask for a shorter render, or for this "
            "one once others have been fetched");
  // The reply owns its share of the budget, so replacing it gives the room back, and the request
  // refused above now succeeds.
  held = {};  // fetched, or dropped unfetched
  EXPECT_EQ(rig.bridge.renderBudget().used(), 0u);
  EXPECT_EQ(rig.samples(render("[]", 1.0)).size(), 48000u);

  // A request whose text alone has no room is answered before it is queued.
  const std::string big = render("[" + std::string(std::size_t{1} << 21, ' ') + "]", 1.0);
  auto answer = std::make_shared<std::optional<Reply>>();
  // Called directly, because answer() would run the loop and hide whether the reply came before
  // handle returned.
  rig.bridge.handle(big, [answer](Reply r) { *answer = std::move(r); });
  ASSERT_TRUE(answer->has_value()) << "a request beyond the budget was queued";
  EXPECT_THAT((*answer)->error, StartsWith("render: refused: its request of 3 MiB would take the page's renders past "
                                           "the 1 MiB they may hold together (0 MiB are held"));
  EXPECT_EQ(rig.bridge.renderBudget().used(), 0u);
}

TEST(RenderRequest, ABridgeGoesWithoutWaitingForItsRenders) {
  // Taken outside the block, so the time includes the rig's destruction at the closing brace, with
  // a 2400 s render still under way.
  const auto start = std::chrono::steady_clock::now();
  {
    RenderRig rig;
    rig.bridge.handle(renderSong(sequencer::songToJson(sequencer::demoSong()).dump(), 2400), [](Reply) {});
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(RenderRequest, ARequestIsReadOnAWorkerNotOnTheLoop) {
  RenderRig rig;
  auto answer = std::make_shared<std::optional<Reply>>();
  // Written by hand, since the render() helper sends the events as a string and this request needs
  // a real array. The mistake can be found only by reading the message, so the moment of the
  // answer tells when that happened.
  rig.bridge.handle(R"({"kind":"render","events":[]})", [answer](Reply r) { *answer = std::move(r); });
  EXPECT_FALSE(answer->has_value()) << "the request was read before handle returned";
  rig.runUntil([&] { return answer->has_value(); });
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->error, "render: events must be the JSON text of the note list, got an array");
}

TEST(RenderRequest, ARequestLongerThanAnEditIsRendered) {
  RenderRig rig;
  json notes = json::array();
  for (int i = 0; i < 3000; ++i) notes.push_back({{"voice", "RS"}, {"time", i * 0.001}, {"p", {{"level", 0.5}}}});
  const std::string message = render(notes.dump(), 4.0);
  // Guards the premise: should the limit for edits grow past this message, the test stops here
  // instead of passing without testing anything.
  ASSERT_GT(message.size(), kMaxMessageBytes);
  EXPECT_EQ(rig.samples(message).size(), 4 * 48000u);
}

}  // namespace
}  // namespace kelvane::bridge
