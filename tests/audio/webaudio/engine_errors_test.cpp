// Every wrong call fails at once, on the calling thread, with the error kind the W3C Web Audio API
// names and a message that says what was wrong; nothing is changed by the failed call.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <typeinfo>

#include "audio/webaudio/errors.h"
#include "audio/webaudio/offline_audio_context.h"

namespace kelvane::audio {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row of the table: a call to make on a fresh context, a test for the kind of error it must
// throw, and a piece of text its message must contain. A lambda that needs no context ignores its
// argument.
struct ErrorCase {
  const char* name;
  std::function<void(OfflineAudioContext&)> call;
  std::function<bool(const AudioError&)> isExpectedKind;
  const char* messagePart;
};

// Hides the error class E behind a std::function, so rows expecting different classes fit in one
// struct. The pointer form of dynamic_cast yields null on a mismatch instead of throwing, and it
// also accepts classes derived from E.
template <class E>
std::function<bool(const AudioError&)> kind() {
  return [](const AudioError& e) { return dynamic_cast<const E*>(&e) != nullptr; };
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class EngineErrors : public ::testing::TestWithParam<ErrorCase> {};

// Runs one row. Returning normally reaches FAIL, and an exception that is not an AudioError leaves
// the body, which GoogleTest reports as a failure too. Kind and message are checked separately
// with EXPECT, so one run shows both mismatches.
TEST_P(EngineErrors, FailAtTheCallWithAClearMessage) {
  const ErrorCase& c = GetParam();
  // Each row gets its own context, so nodes or a finished rendering from one row cannot influence
  // another. 4800 frames at 48000 Hz are 0.1 s.
  auto context = OfflineAudioContext::create(1, 4800, 48000);
  try {
    c.call(*context);
    FAIL() << c.name << ": no error";
  } catch (const AudioError& e) {
    EXPECT_TRUE(c.isExpectedKind(e)) << c.name << ": wrong kind: " << e.what();
    EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << c.name << ": " << e.what();
  }
}

// Message parts are matched as substrings and are case-sensitive. Where possible they name the
// offending argument or value, such as "timeConstant" or "channel 1", so that an error of the
// right kind raised for another reason does not pass.
INSTANTIATE_TEST_SUITE_P(
    Calls, EngineErrors,
    ::testing::Values(
        ErrorCase{"NaN value", [](auto& c) { c.createGain()->gain().setValueAtTime(static_cast<float>(kNaN), 0); },
                  kind<TypeError>(), "finite"},
        ErrorCase{"infinite ramp value",
                  [](auto& c) { c.createGain()->gain().linearRampToValueAtTime(static_cast<float>(kInf), 1); },
                  kind<TypeError>(), "finite"},
        ErrorCase{"NaN time", [](auto& c) { c.createGain()->gain().setValueAtTime(1, kNaN); }, kind<TypeError>(),
                  "startTime"},
        ErrorCase{"negative time", [](auto& c) { c.createGain()->gain().setValueAtTime(1, -0.001); },
                  kind<RangeError>(), "negative"},
        ErrorCase{"negative time constant", [](auto& c) { c.createGain()->gain().setTargetAtTime(0, 0, -1); },
                  kind<RangeError>(), "timeConstant"},
        ErrorCase{"negative cancel time", [](auto& c) { c.createGain()->gain().cancelScheduledValues(-1); },
                  kind<RangeError>(), "cancelTime"},
        ErrorCase{"NaN .value", [](auto& c) { c.createGain()->gain().setValue(static_cast<float>(kNaN)); },
                  kind<TypeError>(), "finite"},
        ErrorCase{"NaN gain option", [](auto& c) { c.createGain({static_cast<float>(kNaN)}); }, kind<TypeError>(),
                  "finite"},
        ErrorCase{"negative start", [](auto& c) { c.createOscillator()->start(-1); }, kind<RangeError>(), "negative"},
        ErrorCase{"NaN stop",
                  [](auto& c) {
                    // The oscillator is started first so that the NaN is the only thing wrong with
                    // the stop; stopping an unstarted source is an error of its own, covered by a
                    // later row.
                    auto o = c.createOscillator();
                    o->start(0);
                    o->stop(kNaN);
                  },
                  kind<TypeError>(), "finite"},
        ErrorCase{"second start",
                  [](auto& c) {
                    // Both times are valid by themselves, so the error can only come from the
                    // repeated start.
                    auto o = c.createOscillator();
                    o->start(0);
                    o->start(1);
                  },
                  kind<InvalidStateError>(), "already started"},
        ErrorCase{"stop before start", [](auto& c) { c.createOscillator()->stop(1); }, kind<InvalidStateError>(),
                  "not been started"},
        ErrorCase{"negative buffer offset",
                  [](auto& c) { c.createBufferSource({c.createBuffer(1, 10, 48000)})->start(0, -0.5); },
                  kind<RangeError>(), "offset"},
        ErrorCase{"unknown filter type", [](auto&) { biquadFilterTypeFromString("notch"); }, kind<TypeError>(),
                  "notch"},
        ErrorCase{"unknown oscillator type", [](auto&) { oscillatorTypeFromString("noise"); }, kind<TypeError>(),
                  "noise"},
        ErrorCase{"custom oscillator type set directly",
                  [](auto& c) { c.createOscillator()->setType(OscillatorType::Custom); }, kind<InvalidStateError>(),
                  "setPeriodicWave"},
        ErrorCase{"connect across contexts",
                  [](auto& c) {
                    // The second context is held in a local so that it is still alive while
                    // connect compares the two sides.
                    auto other = OfflineAudioContext::create(1, 128, 48000);
                    c.createGain()->connect(other->createGain());
                  },
                  kind<InvalidAccessError>(), "another context"},
        ErrorCase{"connect into a source", [](auto& c) { c.createGain()->connect(c.createOscillator()); },
                  kind<IndexSizeError>(), "no input"},
        ErrorCase{"empty buffer", [](auto& c) { c.createBuffer(1, 0, 48000); }, kind<NotSupportedError>(), "length"},
        ErrorCase{"buffer rate out of range", [](auto& c) { c.createBuffer(1, 10, 1000); }, kind<NotSupportedError>(),
                  "sample rate"},
        ErrorCase{"missing channel", [](auto& c) { c.createBuffer(1, 10, 48000)->getChannelData(1); },
                  kind<IndexSizeError>(), "channel 1"},
        ErrorCase{"periodic wave lengths differ",
                  [](auto& c) {
                    // Two real terms against three imaginary ones: each array is long enough
                    // alone, so only the mismatch is wrong.
                    const float real[] = {0, 1}, imag[] = {0, 0, 0};
                    c.createPeriodicWave(real, imag);
                  },
                  kind<IndexSizeError>(), "same length"},
        ErrorCase{"periodic wave too short",
                  [](auto& c) {
                    // The lengths agree here, one term each, which leaves the missing second term
                    // as the only fault.
                    const float real[] = {0}, imag[] = {0};
                    c.createPeriodicWave(real, imag);
                  },
                  kind<IndexSizeError>(), "two terms"},
        ErrorCase{"periodic wave not finite",
                  [](auto& c) {
                    // Valid lengths, with the infinity in the last imaginary term, so a check that
                    // looked only at the real array would miss it.
                    const float real[] = {0, 1}, imag[] = {0, std::numeric_limits<float>::infinity()};
                    c.createPeriodicWave(real, imag);
                  },
                  kind<TypeError>(), "finite"},
        ErrorCase{"context rate out of range", [](auto&) { OfflineAudioContext::create(1, 128, 2999); },
                  kind<NotSupportedError>(), "sample rate"},
        ErrorCase{"two channels", [](auto&) { OfflineAudioContext::create(2, 128, 48000); },
                  kind<NotSupportedError>(), "one channel"},
        ErrorCase{"suspend off the quantum grid", [](auto& c) { c.suspend(0.001, [] {}); },
                  kind<InvalidStateError>(), "quantum"},
        ErrorCase{"rendering twice",
                  [](auto& c) {
                    // get() waits for the first rendering to end, so the row shows that a context
                    // stays used up even after it has finished, not just while it is busy.
                    c.startRendering().get();
                    c.startRendering();
                  },
                  kind<InvalidStateError>(), "already started"}),
    [](const auto& caseInfo) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they must be
      // unique: "NaN .value" becomes "NaN__value". Two rows whose names differ only in punctuation
      // would collide. The cast matters because isalnum is undefined for negative char values.
      std::string n = caseInfo.param.name;
      for (char& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Shows through the rendered sound that rejected automation leaves no trace. A looped buffer of
// ones through a gain of 0.5 must give 0.5; a stored NaN or a stored value of 2 would change the
// output.
TEST(EngineErrors, AFailedCallChangesNothing) {
  auto context = OfflineAudioContext::create(1, 256, 48000);
  auto ones = context->createBuffer(1, 128, 48000);
  for (float& s : ones->getChannelData(0)) s = 1;
  // The second option turns looping on: the buffer has 128 frames and the context 256, so without
  // the loop the second half would be silent and the last check would fail.
  auto source = context->createBufferSource({ones, true});
  auto gain = context->createGain({0.5f});
  source->connect(gain)->connect(context->destination());
  source->start(0);
  // The two calls fail on different arguments, first the value and then the time, so both checks
  // must come before the event is stored.
  EXPECT_THROW(gain->gain().setValueAtTime(static_cast<float>(kNaN), 0), TypeError);
  EXPECT_THROW(gain->gain().setValueAtTime(2, -1), RangeError);
  const auto rendered = context->startRendering().get();
  auto out = rendered->getChannelData(0);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  // The last frame lies in the second render quantum, so a change that took effect only after the
  // first one would also show.
  EXPECT_FLOAT_EQ(out[255], 0.5f);
}

}  // namespace
}  // namespace kelvane::audio
