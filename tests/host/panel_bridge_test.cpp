// The native end of the panel's messages: every bad message is refused with a clear error and
// changes nothing; good ones land in the song and count as revisions.
#include "host/bridge/panel_bridge.hpp"
#include "host/bridge/pattern_clipboard.hpp"

#include "audio/webaudio/audio_context.h"
#include "audio/outputs/device_output.h"
#include "tests/support/manual_output.h"
#include "instruments/primitives.h"
#include "sequencer/song_json.h"
#include "sequencer/timer_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::bridge {
namespace {

using nlohmann::json;
using sequencer::Song;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::StartsWith;

// A bridge on a clock the test controls, whose live context renders only when asked. What the
// render workers hand back is run on the test's thread while it waits for an answer.
class BridgeRig {
 public:
  // Time moves only when a test calls advanceTo, so no step is played by accident. Declared ahead
  // of the bridge, which is given a reference to it and must be destroyed first.
  sequencer::TimerQueue timers;
  audio::MetalList metalList;  // the program's, as the window would hand it over
  // The steps the page was told to light, in order. A stop is expected to add -1 at the end.
  std::vector<int> lights;
  // One entry for each time the page was told that the transport started or stopped. It stays
  // empty when a start fails.
  std::vector<bool> runningShown;
  // The bridge is handed a lambda that calls this member at the time of use, not a copy of it, so
  // a test can put in a failing device after the rig has been built and restore it later.
  std::function<std::shared_ptr<audio::AudioContext>()> makeContext = [] {
    return audio::AudioContext::create({.output = std::make_unique<audio::ManualOutput>()});
  };

 private:
  // Guards posted_, which render workers fill while the test's thread empties it. It also makes
  // the rig impossible to copy or move, which suits the lambdas below that capture `this`.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;

 public:
  // Declared last so that it is built after everything its callbacks use and destroyed before
  // them. Moved above the queue or the mutex, it could still be posting to members that are
  // already gone.
  PanelBridge bridge{timers,
                     metalList,
                     {.lightStep = [this](int step, double) { lights.push_back(step); },
                      .showRunning = [this](bool running) { runningShown.push_back(running); }},
                     [this] { return makeContext(); },
                     [this](std::function<void()> task) {
                       {
                         // May run on a render worker's thread, so it only queues the task and
                         // wakes the waiting test. The lock is released before the notification so
                         // that the woken thread can take it at once.
                         std::lock_guard lock(mutex_);
                         posted_.push_back(std::move(task));
                       }
                       wake_.notify_one();
                     }};

  // The answer to one message: at once, or, for a render request, once a worker has read it.
  Reply handle(std::string_view message) {
    // Shared with the callback rather than kept on the stack: if the wait below gives up, an
    // answer that arrives later still has somewhere to go.
    auto answer = std::make_shared<std::optional<Reply>>();
    bridge.handle(message, [answer](Reply reply) { *answer = std::move(reply); });
    // Taken only after bridge.handle has returned. Had the lock been held during that call, a task
    // posted from this same thread would deadlock on it.
    std::unique_lock lock(mutex_);
    // A message that was answered at once skips the loop. Otherwise each pass runs one posted task
    // and looks again, as the first task need not be the one that brings the answer.
    while (!answer->has_value()) {
      // The predicate covers a task queued before the wait began and wakeups without a cause.
      // After 30 seconds with nothing posted, the loop ends and the missing answer becomes a test
      // failure instead of a hang.
      if (!wake_.wait_for(lock, std::chrono::seconds(30), [&] { return !posted_.empty(); })) break;
      auto task = std::move(posted_.front());
      posted_.pop_front();
      // The task runs with the mutex released, so a worker can go on posting meanwhile, and so can
      // the task itself.
      lock.unlock();
      task();
      lock.lock();
    }
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The message is cut to 80 characters, since some of them run to megabytes.
    EXPECT_TRUE(answer->has_value()) << message.substr(0, 80) << " was not answered";
    return answer->has_value() ? std::move(**answer) : Reply::refused("no answer");
  }

  // Everything a message could change.
  struct Snapshot {
    // Held as JSON so that the whole song is compared, not a chosen few of its fields.
    json song;
    std::uint64_t revision;
    double masterVolume;
    bool running;
    // The list as JSON text. A NaN entry is dumped as null, so a list that holds one still equals
    // itself, which it would not do if compared as numbers.
    std::string metalHz;
    bool operator==(const Snapshot&) const = default;
  };
  // Reads through the bridge without sending a message, so taking a snapshot cannot itself disturb
  // what is compared.
  Snapshot snapshot() const {
    return {sequencer::songToJson(bridge.song()), bridge.revision(), bridge.transport().masterVolume(),
            bridge.transport().running(), json(metalList.snapshot()).dump()};
  }

  // For messages that must succeed. A refusal is recorded as a failure along with its reason, and
  // the reply's value is returned either way, so the caller's own checks still run.
  json accept(const std::string& message) {
    const Reply reply = handle(message);
    EXPECT_TRUE(reply.accepted) << message << " was refused: " << reply.error;
    return reply.value;
  }
};

// One row: a label for the failure trace, the raw text sent, and a matcher for the error. The
// matcher is Eq where the full wording is fixed, and StartsWith or HasSubstr where the rest is
// left open.
struct BadMessage {
  const char* what;
  std::string text;
  Matcher<std::string> error;
};

// Written as the errors print it, quotes and commas included, so the order of the codes is part of
// what is expected.
const std::string kInstruments = R"("BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB", "CY", "OH", "CH")";
// Built from the constant above, so the two must keep this order: objects in one source file are
// initialised from top to bottom.
const std::string kTracks = R"("AC", )" + kInstruments;
const std::string kAltInstruments = R"("LT", "MT", "HT", "RS", "CP" (the instruments with an alternate voice))";

// Each argument is raw JSON, which is why callers pass the quotes themselves, as in R"("BD")".
// That lets a row put a number, null or an array where a string belongs.
std::string knob(const std::string& instrument, const std::string& field, const std::string& value) {
  return R"({"kind":"setKnob","instrument":)" + instrument + R"(,"field":)" + field + R"(,"value":)" + value + "}";
}
// Takes raw JSON in the same way, so "1.5" or "null" can be given as the step and "0" as the on
// value.
std::string step(const std::string& pattern, const std::string& track, const std::string& index,
                 const std::string& on) {
  return R"({"kind":"setStep","pattern":)" + pattern + R"(,"track":)" + track + R"(,"step":)" + index +
         R"(,"on":)" + on + "}";
}
// Unlike the two builders above, this one puts the quotes around the kind itself. Only the value
// is raw JSON.
std::string valueOf(const std::string& kind, const std::string& value) {
  return R"({"kind":")" + kind + R"(","value":)" + value + "}";
}
// A message of exactly `bytes` bytes: `message` followed by blanks, which JSON allows.
std::string paddedTo(std::string message, std::size_t bytes) {
  // This would cut off a message longer than `bytes`, so the size asked for must be at least the
  // message's own length.
  message.resize(bytes, ' ');
  return message;
}

// The rows also fix the order of the checks. A setStep with pattern 2 and an extra "x" must be
// refused for "x", so field names are judged before values. With two kinds in one message, the
// error is prefixed with the first. An unknown code of 100 characters is reported by its length
// rather than repeated. The oversized rows are one byte past a limit: 65537 against 65536, and
// 16777217 against 16777216.
std::vector<BadMessage> badMessages() {
  // The common middle of the errors for values from 0 to 1. The row puts the message's kind before
  // it and the rejected value, as the bridge describes it, after it.
  const std::string unit = "must be a number from 0 to 1, got ";
  return {
      // Not a message at all.
      {"truncated JSON", R"({"kind":"setBpm","value":12)", StartsWith("message: not valid JSON: parse error at line 1")},
      {"empty text", "", StartsWith("message: not valid JSON: ")},
      {"broken UTF-8", "{\"kind\":\"st\xff\"}", StartsWith("message: not valid JSON: ")},
      {"a number JSON cannot hold", valueOf("setBpm", "1e400"),
       Eq("message: not valid JSON: number overflow parsing '1e400'")},
      {"oversized", paddedTo(R"({"kind":"state"})", kMaxMessageBytes + 1),
       Eq("message: too large: 65537 bytes of JSON, at most 65536 are accepted")},
      {"an array", R"([{"kind":"state"}])", Eq("message: must be an object with a string kind, got an array")},
      {"a string", R"("state")", Eq(R"(message: must be an object with a string kind, got "state")")},
      {"null", "null", Eq("message: must be an object with a string kind, got null")},
      {"deeply nested arrays", std::string(30000, '[') + std::string(30000, ']'),
       Eq("message: must be an object with a string kind, got an array")},
      {"no kind", R"({"value":120})", Eq(R"(message: missing field kind (a string naming the message, such as "state"))")},
      {"kind not a string", R"({"kind":3})", Eq("message: kind must be a string naming the message, got 3")},
      {"unknown kind", R"({"kind":"reset"})",
       Eq(R"(message: unknown kind "reset"; the kinds are state, setAccent, setKnob, setBpm, setVariation, setAlt, )"
          "setStep, setMasterVolume, toggleTransport, setMetalHz, render, renderSong, audition, showPattern, editingText")},
      {"kind in the wrong case", R"({"kind":"SetBpm","value":120})", StartsWith(R"(message: unknown kind "SetBpm")")},

      {"a third pattern shown", R"({"kind":"showPattern","pattern":2})",
       HasSubstr("showPattern: pattern must be 0 (pattern A) or 1 (pattern B), got 2")},

      // Fields beyond or short of the kind's.
      {"state with a field", R"({"kind":"state","song":{}})",
       Eq(R"(state: unknown field "song"; this message has no fields besides kind)")},
      {"toggleTransport with a field", R"({"kind":"toggleTransport","on":true})",
       Eq(R"(toggleTransport: unknown field "on"; this message has no fields besides kind)")},
      {"misspelt field", R"({"kind":"setKnob","instrument":"BD","field":"level","valeu":0.5})",
       Eq(R"(setKnob: unknown field "valeu"; its fields are instrument, field, value)")},
      {"an extra field beside bad values", R"({"kind":"setStep","pattern":2,"track":"BD","step":0,"on":true,"x":1})",
       Eq(R"(setStep: unknown field "x"; its fields are pattern, track, step, on)")},
      {"missing value", R"({"kind":"setKnob","instrument":"BD","field":"level"})",
       Eq("setKnob: missing field value (a number from 0 to 1)")},
      {"missing on", R"({"kind":"setAlt","instrument":"LT"})", Eq("setAlt: missing field on (true or false)")},

      // Numbers: exact type, finite, in range.
      {"knob value as a string", knob(R"("BD")", R"("level")", R"("0.5")"), Eq("setKnob: value " + unit + R"("0.5")")},
      {"knob value as a boolean", knob(R"("BD")", R"("level")", "true"), Eq("setKnob: value " + unit + "true")},
      {"knob value NaN (null from the page)", knob(R"("BD")", R"("level")", "null"), Eq("setKnob: value " + unit + "null")},
      {"knob value above 1", knob(R"("BD")", R"("level")", "1.5"), Eq("setKnob: value " + unit + "1.5")},
      {"knob value below 0", knob(R"("BD")", R"("level")", "-0.1"), Eq("setKnob: value " + unit + "-0.1")},
      {"knob value in an array", knob(R"("BD")", R"("level")", "[0.5]"), Eq("setKnob: value " + unit + "an array")},
      {"accent just above 1", valueOf("setAccent", "1.0000001"), Eq("setAccent: value " + unit + "1.0000001")},
      {"accent as an object", valueOf("setAccent", R"({"v":1})"), Eq("setAccent: value " + unit + "an object")},
      {"master volume above 1", valueOf("setMasterVolume", "2"), Eq("setMasterVolume: value " + unit + "2")},
      {"master volume NaN", valueOf("setMasterVolume", "null"), Eq("setMasterVolume: value " + unit + "null")},
      {"bpm below 30", valueOf("setBpm", "29.9"), Eq("setBpm: value must be a number from 30 to 300, got 29.9")},
      {"bpm above 300", valueOf("setBpm", "301"), Eq("setBpm: value must be a number from 30 to 300, got 301")},
      {"bpm as a string", valueOf("setBpm", R"("120")"), Eq(R"(setBpm: value must be a number from 30 to 300, got "120")")},
      {"bpm Infinity (null from the page)", valueOf("setBpm", "null"),
       Eq("setBpm: value must be a number from 30 to 300, got null")},

      // Codes: known, case-sensitive, of the right list.
      {"lowercase instrument", knob(R"("bd")", R"("level")", "0.5"),
       Eq("setKnob: instrument must be one of " + kInstruments + R"(, got "bd")")},
      {"accent track as an instrument", knob(R"("AC")", R"("level")", "0.5"),
       Eq("setKnob: instrument must be one of " + kInstruments + R"(, got "AC")")},
      {"alternate voice as an instrument", knob(R"("LC")", R"("tuning")", "0.5"),
       Eq("setKnob: instrument must be one of " + kInstruments + R"(, got "LC")")},
      {"instrument as a number", knob("1", R"("level")", "0.5"),
       Eq("setKnob: instrument must be one of " + kInstruments + ", got 1")},
      {"a long unknown code", knob('"' + std::string(100, 'x') + '"', R"("level")", "0.5"),
       Eq("setKnob: instrument must be one of " + kInstruments + ", got a string of 100 bytes")},
      {"unknown knob", knob(R"("BD")", R"("pitch")", "0.5"),
       Eq(R"(setKnob: field must be one of "level", "tone", "decay", "snappy", "tuning", got "pitch")")},
      {"knob in the wrong case", knob(R"("BD")", R"("Level")", "0.5"),
       Eq(R"(setKnob: field must be one of "level", "tone", "decay", "snappy", "tuning", got "Level")")},
      {"lowercase variation", valueOf("setVariation", R"("ab")"),
       Eq(R"(setVariation: value must be one of "A", "AB", "B", got "ab")")},
      {"unknown variation", valueOf("setVariation", R"("C")"),
       Eq(R"(setVariation: value must be one of "A", "AB", "B", got "C")")},
      {"variation as a number", valueOf("setVariation", "1"),
       Eq(R"(setVariation: value must be one of "A", "AB", "B", got 1)")},
      {"alt on an instrument without one", R"({"kind":"setAlt","instrument":"BD","on":true})",
       Eq("setAlt: instrument must be one of " + kAltInstruments + R"(, got "BD")")},
      {"alt on lowercase", R"({"kind":"setAlt","instrument":"lt","on":true})",
       Eq("setAlt: instrument must be one of " + kAltInstruments + R"(, got "lt")")},
      {"alt on as a number", R"({"kind":"setAlt","instrument":"LT","on":1})",
       Eq("setAlt: on must be true or false, got 1")},
      {"alt on as a string", R"({"kind":"setAlt","instrument":"LT","on":"true"})",
       Eq(R"(setAlt: on must be true or false, got "true")")},

      // Steps: pattern 0 or 1, a track code, a whole step 0..15, a boolean.
      {"step 16", step("0", R"("BD")", "16", "true"), Eq("setStep: step must be an integer from 0 to 15, got 16")},
      {"step -1", step("0", R"("BD")", "-1", "true"), Eq("setStep: step must be an integer from 0 to 15, got -1")},
      {"step 1.5", step("0", R"("BD")", "1.5", "true"), Eq("setStep: step must be an integer from 0 to 15, got 1.5")},
      {"step as a string", step("0", R"("BD")", R"("3")", "true"),
       Eq(R"(setStep: step must be an integer from 0 to 15, got "3")")},
      {"step NaN", step("0", R"("BD")", "null", "true"), Eq("setStep: step must be an integer from 0 to 15, got null")},
      {"pattern 2", step("2", R"("BD")", "0", "true"),
       Eq("setStep: pattern must be 0 (pattern A) or 1 (pattern B), got 2")},
      {"pattern 0.5", step("0.5", R"("BD")", "0", "true"),
       Eq("setStep: pattern must be 0 (pattern A) or 1 (pattern B), got 0.5")},
      {"pattern as a letter", step(R"("B")", R"("BD")", "0", "true"),
       Eq(R"(setStep: pattern must be 0 (pattern A) or 1 (pattern B), got "B")")},
      {"pattern as a boolean", step("true", R"("BD")", "0", "true"),
       Eq("setStep: pattern must be 0 (pattern A) or 1 (pattern B), got true")},
      {"lowercase track", step("0", R"("ac")", "0", "true"),
       Eq("setStep: track must be one of " + kTracks + R"(, got "ac")")},
      {"alternate voice as a track", step("0", R"("MA")", "0", "true"),
       Eq("setStep: track must be one of " + kTracks + R"(, got "MA")")},
      {"on as a number", step("0", R"("BD")", "0", "0"), Eq("setStep: on must be true or false, got 0")},

      // An audition names one instrument, as a kit entry is named.
      {"audition without an instrument", R"({"kind":"audition"})",
       Eq("audition: missing field instrument (one of " + kInstruments + ")")},
      {"audition of the accent track", R"({"kind":"audition","instrument":"AC"})",
       Eq("audition: instrument must be one of " + kInstruments + R"(, got "AC")")},
      {"audition of an alternate voice's code", R"({"kind":"audition","instrument":"MA"})",
       Eq("audition: instrument must be one of " + kInstruments + R"(, got "MA")")},
      {"audition with a knob value", R"({"kind":"audition","instrument":"BD","value":1})",
       Eq(R"(audition: unknown field "value"; its fields are instrument)")},

      // The metal list: a list of numbers, null standing for one that is not.
      {"metal list missing", R"({"kind":"setMetalHz"})",
       Eq("setMetalHz: missing field values (a list of frequencies in Hz, each a number or null)")},
      {"metal list as a number", R"({"kind":"setMetalHz","values":540})",
       Eq("setMetalHz: values must be a list of frequencies in Hz, each a number or null, got 540")},
      {"metal entry as text", R"({"kind":"setMetalHz","values":[205.3,"300"]})",
       Eq(R"(setMetalHz: values[1] must be a number or null, got "300")")},
      {"metal entry as a list", R"({"kind":"setMetalHz","values":[[540]]})",
       Eq("setMetalHz: values[0] must be a number or null, got an array")},
      {"metal list over 64 KiB", paddedTo(R"({"kind":"setMetalHz","values":[540]})", kMaxMessageBytes + 1),
       Eq("message: too large: 65537 bytes of JSON, at most 65536 are accepted")},

      // Render requests: the input as JSON text, read later on a worker; the duration a number or
      // null. What the text holds is the render's to judge, not the message's.
      {"notes as a list rather than its text", R"({"kind":"render","events":[],"duration":1})",
       Eq("render: events must be the JSON text of the note list, got an array")},
      {"notes missing", R"({"kind":"render","duration":1})",
       Eq("render: missing field events (the JSON text of the note list)")},
      {"duration as text", R"({"kind":"render","events":"[]","duration":"2"})",
       Eq(R"(render: duration must be a number of seconds or null, got "2")")},
      {"a misspelt duration", R"({"kind":"render","events":"[]","seconds":2})",
       Eq(R"(render: unknown field "seconds"; its fields are events, duration)")},
      {"song as an object rather than its text", R"({"kind":"renderSong","song":{},"duration":2})",
       Eq("renderSong: song must be the JSON text of the song, got an object")},
      {"song missing", R"({"kind":"renderSong","duration":2})",
       Eq("renderSong: missing field song (the JSON text of the song)")},
      {"a kind that is not first", R"({"duration":1,"kind":"renderSong"})",
       Eq("renderSong: missing field song (the JSON text of the song)")},
      {"a kind given twice", R"({"kind":"render","kind":"state"})",
       Eq("render: the message gives its kind more than once")},
      {"a render request over 16 MiB", paddedTo(R"({"kind":"render","events":"[]"})", kMaxRenderMessageBytes + 1),
       Eq("message: too large: 16777217 bytes of JSON, at most 16777216 are accepted for a render request, 65536 "
          "for any other message")},
  };
}

TEST(PanelBridge, RefusesEveryBadMessageWithAClearErrorAndChangesNothing) {
  BridgeRig rig;
  // Moves the rig away from its starting values, so a refusal that wrongly put the defaults back
  // would be noticed as well.
  rig.accept(valueOf("setAccent", "0.3"));  // a song and revision that are not the defaults
  const auto before = rig.snapshot();
  for (const BadMessage& bad : badMessages()) {
    SCOPED_TRACE(bad.what);
    const Reply reply = rig.handle(bad.text);
    EXPECT_FALSE(reply.accepted);
    EXPECT_THAT(reply.error, bad.error);
    // The JSON library throws when asked to dump a string that is not valid UTF-8. The "broken
    // UTF-8" row contains the byte 0xFF, and an error that repeated it raw could not be sent on as
    // JSON.
    EXPECT_NO_THROW((void)json(reply.error).dump()) << "the error is not valid UTF-8";
    // Compared after each message and not once at the end, so the trace names the very row that
    // changed something.
    EXPECT_TRUE(rig.snapshot() == before) << "a refused message changed the song, the revision or the transport";
  }
}

// Each good message: the message, and what it must have changed.
struct GoodMessage {
  std::string text;
  // Run after the message has been accepted. It gets the rig as const, so it can look at the song,
  // the volume or the metal list but not alter them.
  std::function<bool(const BridgeRig&)> landed;
};

TEST(PanelBridge, EachEditLandsInTheSongAndCountsOneRevision) {
  // The return type is spelled out because a lambda would otherwise return the song by value and
  // copy it for each check.
  const auto song = [](const BridgeRig& rig) -> const Song& { return rig.bridge.song(); };
  // The rows share one rig and run in this order. Some sit on the edge of a range, such as a tempo
  // of 30 and of 300. The step written as "1.0" and "3.0" shows that a whole number is accepted
  // even with a decimal point. Switching LT off must leave an entry holding false, not remove it.
  const std::vector<GoodMessage> edits = {
      {valueOf("setAccent", "0.25"), [&](const auto& r) { return song(r).accent == 0.25; }},
      {valueOf("setAccent", "0.25"), [&](const auto& r) { return song(r).accent == 0.25; }},  // unchanged, still counts
      {knob(R"("SD")", R"("snappy")", "0"), [&](const auto& r) { return song(r).kit.at("SD").snappy == 0; }},
      {knob(R"("CH")", R"("level")", "1"), [&](const auto& r) { return song(r).kit.at("CH").level == 1; }},
      {knob(R"("MT")", R"("tuning")", "0.125"), [&](const auto& r) { return song(r).kit.at("MT").tuning == 0.125; }},
      {valueOf("setBpm", "30"), [&](const auto& r) { return song(r).bpm == 30; }},
      {valueOf("setBpm", "300"), [&](const auto& r) { return song(r).bpm == 300; }},
      {valueOf("setBpm", "87.5"), [&](const auto& r) { return song(r).bpm == 87.5; }},
      {valueOf("setVariation", R"("AB")"), [&](const auto& r) { return song(r).variation == "AB"; }},
      {R"({"kind":"setAlt","instrument":"CP","on":true})", [&](const auto& r) { return song(r).alt.at("CP"); }},
      {R"({"kind":"setAlt","instrument":"LT","on":false})",
       [&](const auto& r) { return song(r).alt.count("LT") == 1 && !song(r).alt.at("LT"); }},
      {step("1", R"("AC")", "15", "true"), [&](const auto& r) { return song(r).patterns[1].at("AC")[15]; }},
      {step("0", R"("BD")", "0", "false"), [&](const auto& r) { return !song(r).patterns[0].at("BD")[0]; }},
      {step("1.0", R"("CB")", "3.0", "true"), [&](const auto& r) { return song(r).patterns[1].at("CB")[3]; }},
      {valueOf("setMasterVolume", "0"), [](const auto& r) { return r.bridge.transport().masterVolume() == 0; }},
      // The largest message accepted: 64 KiB exactly, blanks after the object.
      {paddedTo(valueOf("setBpm", "120"), kMaxMessageBytes), [&](const auto& r) { return song(r).bpm == 120; }},
      // The metal list, whole, in its order; null is a number that is not one.
      {R"({"kind":"setMetalHz","values":[540,null,800]})",
       [](const auto& r) {
         // NaN does not equal even itself, so the middle entry needs isnan and the list cannot be
         // compared in one go.
         const auto list = r.metalList.frequencies();
         return list.size() == 3 && list[0] == 540 && std::isnan(list[1]) && list[2] == 800;
       }},
      {R"({"kind":"setMetalHz","values":[]})", [](const auto& r) { return r.metalList.frequencies().empty(); }},
  };
  BridgeRig rig;
  std::uint64_t revision = 0;
  for (const GoodMessage& edit : edits) {
    SCOPED_TRACE(edit.text.substr(0, 80));
    // The counter is raised inside the expected value: the first edit must answer 1, the second 2,
    // and so on. An edit that counted twice or not at all would put this row and the later ones
    // out.
    EXPECT_EQ(rig.accept(edit.text), json({{"revision", ++revision}}));
    EXPECT_TRUE(edit.landed(rig));
  }
  EXPECT_EQ(rig.bridge.revision(), edits.size());
}

TEST(PanelBridge, StateIsTheSongTheVolumeTheTransportTheRevisionAndTheMetalList) {
  BridgeRig rig;
  // An equality on the whole object, so a field that is added, missing or renamed fails here. The
  // values are those of a new rig: the demonstration song, volume 0.8, stopped, and revision 0.
  EXPECT_EQ(rig.accept(R"({"kind":"state"})"), json({{"song", sequencer::songToJson(sequencer::demoSong())},
                                                     {"masterVolume", 0.8},
                                                     {"running", false},
                                                     {"externalSync", false},
                                                     {"revision", 0},
                                                     {"metalHz", {205.3, 304.4, 369.6, 522.7, 540, 800}}}));
  rig.accept(knob(R"("OH")", R"("decay")", "0.75"));
  rig.accept(valueOf("setMasterVolume", "0.5"));
  const json state = rig.accept(R"({"kind":"state"})");
  EXPECT_EQ(state["song"]["kit"]["OH"]["decay"], 0.75);
  EXPECT_EQ(state["masterVolume"], 0.5);
  // The knob and the volume make two. The two state requests, one before and one after them, add
  // nothing.
  EXPECT_EQ(state["revision"], 2);
  EXPECT_EQ(rig.bridge.revision(), 2u) << "state is not an edit";
}

TEST(PanelBridge, UnderAnExternalClockStartStopIsTheSendersAndTheTempoFollowsIt) {
  BridgeRig rig;
  // Set by a direct call, not by a message: among the kinds the bridge lists there is none for it.
  rig.bridge.setExternalSync(true);
  const Reply refused = rig.handle(R"({"kind":"toggleTransport"})");
  EXPECT_FALSE(refused.accepted);
  EXPECT_THAT(refused.error, HasSubstr("follows the MIDI clock"));
  EXPECT_FALSE(rig.bridge.transport().running());
  EXPECT_TRUE(rig.accept(R"({"kind":"state"})")["externalSync"]);
  // Changes the tempo that state reports without counting a revision, unlike setBpm, which changes
  // the same field of the song.
  rig.bridge.followTempo(140);
  EXPECT_EQ(rig.accept(R"({"kind":"state"})")["song"]["bpm"], 140.0);
  EXPECT_EQ(rig.bridge.revision(), 0u) << "a followed tempo is not an edit";
  // Giving up the external clock makes the message that was refused above work again on the same
  // rig.
  rig.bridge.setExternalSync(false);
  EXPECT_EQ(rig.accept(R"({"kind":"toggleTransport"})"), json({{"running", true}}));
}

TEST(PanelBridge, ToggleTransportStartsAndStopsAndShowsItOnThePage) {
  BridgeRig rig;
  EXPECT_EQ(rig.accept(R"({"kind":"toggleTransport"})"), json({{"running", true}}));
  EXPECT_TRUE(rig.accept(R"({"kind":"state"})")["running"]);
  // Moves the test's clock forward so that timers set by the start fall due. Without this no time
  // would pass between start and stop.
  rig.timers.advanceTo(100);
  EXPECT_EQ(rig.accept(R"({"kind":"toggleTransport"})"), json({{"running", false}}));
  // Exactly one notice for each change, in order. The state request in between must not cause
  // another.
  EXPECT_EQ(rig.runningShown, (std::vector<bool>{true, false}));
  ASSERT_FALSE(rig.lights.empty());
  // The last value sent after a stop is -1, which is not the index of any step.
  EXPECT_EQ(rig.lights.back(), -1);
  EXPECT_EQ(rig.bridge.revision(), 0u) << "START / STOP is not an edit of the song";
}

// An audition is not an edit: it plays, stopped or running, and changes nothing the song file keeps.
TEST(PanelBridge, AnAuditionPlaysTheVoiceTheSongSetsAndChangesNothing) {
  BridgeRig rig;
  rig.accept(R"({"kind":"setAlt","instrument":"CP","on":true})");
  // Taken after the alternate voice was switched on, because that is an edit and raises the
  // revision. From here on nothing may differ.
  const auto before = rig.snapshot();
  EXPECT_EQ(rig.accept(R"({"kind":"audition","instrument":"BD"})"), json({{"voice", "BD"}}));
  // CP was switched to its alternate above, so the reply names MA, although the message still has
  // to say CP: the instrument check refuses alternate codes.
  EXPECT_EQ(rig.accept(R"({"kind":"audition","instrument":"CP"})"), json({{"voice", "MA"}}));
  EXPECT_TRUE(rig.snapshot() == before);
  // The transport has not been started at this point, so the live context can only have come from
  // the auditions.
  EXPECT_NE(rig.bridge.transport().liveContext(), nullptr) << "the live chain was made for it";
  // The page must not be told that anything started: an audition plays without running the
  // transport.
  EXPECT_TRUE(rig.runningShown.empty());
  EXPECT_EQ(rig.accept(R"({"kind":"toggleTransport"})"), json({{"running", true}}));
  EXPECT_EQ(rig.accept(R"({"kind":"audition","instrument":"OH"})"), json({{"voice", "OH"}}));
}

TEST(PanelBridge, AnAuditionWhoseDeviceFailsIsAnError) {
  BridgeRig rig;
  // The return type is written out because the body only throws, which would otherwise make it a
  // lambda returning void that does not fit the member's type.
  rig.makeContext = []() -> std::shared_ptr<audio::AudioContext> {
    throw audio::DeviceUnavailableError("no audio device could be opened (test)");
  };
  const Reply reply = rig.handle(R"({"kind":"audition","instrument":"SD"})");
  EXPECT_FALSE(reply.accepted);
  // The error is the message's kind followed by the exception's own text, so the reason given by
  // the device layer reaches the page unchanged.
  EXPECT_EQ(reply.error, "audition: no audio device could be opened (test)");
}

// The list the page changes is the one live play reads, before and after START.
TEST(PanelBridge, LivePlayFollowsTheMetalListTheBridgeWasHanded) {
  BridgeRig rig;
  rig.accept(R"({"kind":"setMetalHz","values":[540,800]})");
  rig.accept(R"({"kind":"toggleTransport"})");
  // Taken only after the start, since the context is made on demand and there would be nothing to
  // refer to before. The same reference is used again after the list changes.
  audio::BaseAudioContext& live = *rig.bridge.transport().liveContext();
  EXPECT_THAT(audio::metalHzOf(live), ElementsAre(540, 800));
  rig.accept(R"({"kind":"setMetalHz","values":[1000]})");
  // The same context sees the new list with no restart, so it must follow the bridge's list and
  // not a copy taken when it was created.
  EXPECT_THAT(audio::metalHzOf(live), ElementsAre(1000));
}

TEST(PanelBridge, AStartWhoseDeviceFailsIsAnErrorAndTheNextStartMayStillSucceed) {
  BridgeRig rig;
  // A copy of the working factory, put back further down to show that one failed start does not
  // spoil the next.
  const auto working = rig.makeContext;
  rig.makeContext = []() -> std::shared_ptr<audio::AudioContext> {
    throw audio::DeviceUnavailableError("no audio device could be opened (test)");
  };
  const auto before = rig.snapshot();
  const Reply reply = rig.handle(R"({"kind":"toggleTransport"})");
  EXPECT_FALSE(reply.accepted);
  // A failed toggle has "START failed" between the kind and the device's reason, which the
  // audition error does not have.
  EXPECT_EQ(reply.error, "toggleTransport: START failed: no audio device could be opened (test)");
  // The snapshot includes the running flag, so a transport left half started would be caught here.
  EXPECT_TRUE(rig.snapshot() == before);
  EXPECT_TRUE(rig.runningShown.empty());

  rig.makeContext = working;
  EXPECT_EQ(rig.accept(R"({"kind":"toggleTransport"})"), json({{"running", true}}));
}

}  // namespace
}  // namespace kelvane::bridge

namespace kelvane::bridge {
namespace {

// Opening a song: the transport stops, the song and the volume are the opened ones, the change
// counts, and the listener hears of it as it hears of every edit.
TEST(PanelBridge, AReplacedSongStopsTheTransportAndCountsAsAChange) {
  BridgeRig rig;
  int changes = 0;
  // Registered before the start. The expected total of 2 therefore also shows that starting the
  // transport does not call the listener, and neither does the stop that comes with opening a
  // song.
  rig.bridge.onChange([&] { ++changes; });
  rig.accept(R"({"kind":"toggleTransport"})");
  rig.accept(R"({"kind":"setBpm","value":99})");
  sequencer::Song opened = sequencer::defaultSong();
  opened.bpm = 140;
  // A step that is switched off again at the end, which proves that later edits go to the opened
  // song.
  opened.patterns[1].at("RS")[5] = true;
  // Called while the transport runs, so the stop has to come from this call. It raises the
  // revision from 1, left by the setBpm above, to 2.
  rig.bridge.replaceSong(opened, 0.3);
  EXPECT_FALSE(rig.bridge.transport().running());
  EXPECT_EQ(rig.runningShown.back(), false);
  EXPECT_EQ(sequencer::songToJson(rig.bridge.song()), sequencer::songToJson(opened));
  EXPECT_EQ(rig.bridge.transport().masterVolume(), 0.3);
  EXPECT_EQ(rig.bridge.revision(), 2u);
  EXPECT_EQ(changes, 2);
  // Edits go on from the opened song.
  rig.accept(R"({"kind":"setStep","pattern":1,"track":"RS","step":5,"on":false})");
  EXPECT_FALSE(rig.bridge.song().patterns[1].at("RS")[5]);
  EXPECT_EQ(rig.bridge.song().bpm, 140);
}

}  // namespace
}  // namespace kelvane::bridge

namespace kelvane::bridge {
namespace {

// Undo and redo walk every kind of edit back and forth to the exact song, a run of one knob's
// values is one step, and the song's state id tells the File menu when it is back at a save.
TEST(PanelBridge, UndoAndRedoWalkEveryEditBackAndForth) {
  BridgeRig rig;
  int rewritten = 0;
  // Counts the times the song was changed by something other than a message from the page.
  rig.bridge.onSongRewritten([&] { ++rewritten; });
  const json start = sequencer::songToJson(rig.bridge.song());
  // The id of the state before any edit. The test expects this same id once everything has been
  // undone.
  const std::uint64_t startState = rig.bridge.songState();
  rig.accept(step("1", R"("BD")", "4", "true"));
  // Fifty values from 0.02 to 1. They share one control and follow each other well within a
  // second, so they must become a single step whose undo goes back to the level before the first
  // of them.
  for (int i = 1; i <= 50; ++i) rig.accept(knob(R"("SD")", R"("level")", std::to_string(i / 50.0)));  // one drag
  rig.accept(R"({"kind":"setBpm","value":133})");
  rig.accept(R"({"kind":"setVariation","value":"AB"})");
  rig.accept(R"({"kind":"setAlt","instrument":"LT","on":true})");
  rig.accept(R"({"kind":"setMasterVolume","value":0.3})");
  // This and replacePattern are called on the bridge directly, so they count as rewrites that the
  // page did not make itself.
  rig.bridge.setSwing(66);
  sequencer::Pattern pasted = sequencer::emptyPattern();
  pasted.at("CB")[3] = true;
  rig.bridge.replacePattern(0, pasted, "Paste Pattern");
  const json edited = sequencer::songToJson(rig.bridge.song());

  // The step, the drag, tempo, variation, switch, volume, swing and paste: eight steps from 57
  // edits, because the fifty knob values count once.
  EXPECT_EQ(rig.bridge.history().undoSteps(), 8u);
  EXPECT_EQ(rig.bridge.history().undoLabel(), "Paste Pattern");
  // After each undo the redo label names the step just taken back, so the labels come out newest
  // first. They count from one and use letters: index 4 of pattern 1 reads "Step 5 of BD in B".
  std::vector<std::string> labels;
  while (rig.bridge.undo()) labels.push_back(rig.bridge.history().redoLabel());
  EXPECT_THAT(labels, ElementsAre("Paste Pattern", "Swing", "MASTER VOLUME", "Switch of LT", "Variation AB",
                                  "TEMPO", "LEVEL of SD", "Step 5 of BD in B"));
  EXPECT_EQ(sequencer::songToJson(rig.bridge.song()), start);
  EXPECT_EQ(rig.bridge.transport().masterVolume(), 0.8);
  // The id comes back together with the content, although the revision has moved on. That is what
  // allows a saved state to be recognised again.
  EXPECT_EQ(rig.bridge.songState(), startState);
  EXPECT_EQ(rewritten, 8 + 2);  // each undo, and the swing and paste themselves
  // The work is in the condition. redo() returns false once nothing is left, which ends the loop.
  while (rig.bridge.redo()) {
  }
  EXPECT_EQ(sequencer::songToJson(rig.bridge.song()), edited);
  EXPECT_EQ(rig.bridge.transport().masterVolume(), 0.3);

  // A new edit after an undo forgets what could be redone; opening a song forgets everything.
  rig.bridge.undo();
  // Recorded while one undone step could still be redone. The new edit starts from a different
  // song, so that step no longer applies and its label must be gone.
  rig.accept(step("0", R"("CH")", "0", "false"));
  EXPECT_TRUE(rig.bridge.history().redoLabel().empty());
  rig.bridge.replaceSong(sequencer::defaultSong(), 0.8);
  EXPECT_EQ(rig.bridge.history().undoSteps(), 0u);
  EXPECT_FALSE(rig.bridge.undo());
}

// Runs of one control merge only within a second of each other and only while nothing else came
// between; steps and switches never merge. The list keeps the newest thousand steps.
TEST(EditHistory, MergesRunsOfOneControlWithinASecondAndKeepsAThousandSteps) {
  using namespace std::chrono_literals;
  EditHistory history;
  // The same state is recorded each time, so merging has to depend on the key and the time given,
  // not on whether the song differs.
  SongState state{sequencer::defaultSong(), 0.8};
  // Times are passed in as fixed offsets from this point, so the test needs no sleeping and its
  // results do not depend on the machine's speed.
  const auto t0 = EditHistory::Clock::time_point{};
  history.record(state, "LEVEL of BD", "LEVEL of BD", t0);
  history.record(state, "LEVEL of BD", "LEVEL of BD", t0 + 900ms);
  // This is 1.8 s after the first record but 0.9 s after the second. It still merges, so the
  // second is measured from the latest record and a long drag remains one step.
  history.record(state, "LEVEL of BD", "LEVEL of BD", t0 + 1800ms);  // each within a second of the last
  EXPECT_EQ(history.undoSteps(), 1u);
  // 1.1 s after the previous record, just too late to merge, so this makes the second step.
  history.record(state, "LEVEL of BD", "LEVEL of BD", t0 + 2900ms);  // a pause: a new step
  history.record(state, "TONE of BD", "TONE of BD", t0 + 3000ms);
  history.record(state, "LEVEL of BD", "LEVEL of BD", t0 + 3100ms);  // another control came between
  // An empty third argument means that the record does not merge. These two have the same label
  // and are 0.1 s apart, yet they count as steps five and six.
  history.record(state, "Step 1 of BD", "", t0 + 3200ms);
  history.record(state, "Step 1 of BD", "", t0 + 3300ms);
  EXPECT_EQ(history.undoSteps(), 6u);
  // After an undo the next edit of the same control is a step of its own.
  const std::uint64_t before = history.stateId();
  ASSERT_TRUE(history.undo(state));
  history.record(state, "Step 1 of BD", "", t0 + 3400ms);
  EXPECT_NE(history.stateId(), before);
  EXPECT_EQ(history.undoSteps(), 6u);

  // All at one moment and under one label, so only the empty key keeps them apart. 1500 is more
  // than the list holds, so its size must stop at the cap.
  for (int i = 0; i < 1500; ++i) history.record(state, "Step", "", t0 + 10s);
  EXPECT_EQ(history.undoSteps(), EditHistory::kMaxSteps);
}

// The clipboard's text is a song of one pattern that reads back as the same pattern; anything
// else is refused with why.
TEST(PatternClipboard, APatternRoundTripsAndOtherTextIsRefusedWithWhy) {
  sequencer::Pattern pattern = sequencer::demoSong().patterns[0];
  const std::string text = patternClipboardText(pattern);
  // The result holds either the pattern or a text saying why there is none. The assertion on the
  // type comes first because std::get would throw on the wrong one.
  const auto back = patternFromClipboard(text);
  ASSERT_TRUE(std::holds_alternative<sequencer::Pattern>(back));
  EXPECT_EQ(std::get<sequencer::Pattern>(back), pattern);
  EXPECT_EQ(sequencer::parseSong(text).patterns.at(0), pattern);  // the command line's reader takes it
  // A bare pattern object is a pattern too.
  const auto bare = patternFromClipboard(json::parse(text)["patterns"][0].dump());
  ASSERT_TRUE(std::holds_alternative<sequencer::Pattern>(bare));

  struct Case {
    std::string text;
    std::string why;
  };
  // The BD row with one value is reported as "song.patterns[0].BD" although its text has no song
  // around it, so a bare pattern is read as the first pattern of one. The last row has a full BD
  // track of sixteen values and is refused only because the accent track is missing.
  const std::vector<Case> cases = {
      {"hello", "not JSON"},
      {"", "empty"},
      {"[1,2]", "not a JSON object"},
      {R"({"patterns": []})", "list of patterns is empty"},
      {R"({"BD": [true]})", "song.patterns[0].BD: expected an array of 16"},
      {R"({"patterns": [{"BD": [false,false,false,false,false,false,false,false,false,false,false,false,false,false,false,false]}]})",
       "no AC row"},
  };
  for (const Case& c : cases) {
    const auto read = patternFromClipboard(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.text;
    // Each refusal has the same opening words, and the check after it looks for the particular
    // reason.
    EXPECT_THAT(std::get<std::string>(read), HasSubstr("the clipboard holds no pattern")) << c.text;
    EXPECT_THAT(std::get<std::string>(read), HasSubstr(c.why)) << c.text;
  }
}

}  // namespace
}  // namespace kelvane::bridge
