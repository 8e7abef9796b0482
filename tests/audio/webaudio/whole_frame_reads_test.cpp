// A buffer source that reads whole frames: from the frame nearest to where an exact playback
// would be, one frame of the buffer per output frame, never a mix of two.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "audio/webaudio/offline_audio_context.h"

namespace kelvane::audio {
namespace {

constexpr double kRate = 48000;
constexpr std::size_t kFrames = 2048;  // sixteen render quanta

struct WholeFrameCase {
  const char* name;
  double startFrames;   // start time, in frames of the context
  double offsetFrames;  // offset into the buffer, in frames of the buffer
  bool loop;
  double bufferRate = kRate;
  // Frames [silentFrom, silentUntil) pass through a gain held at 0, so the source is not rendered
  // there and picks up where the time says when heard again.
  std::size_t silentFrom = 0, silentUntil = 0;
};

// Plays a 480-frame ramp whose sample i is i, so every output says which frame it came from.
std::vector<float> play(const WholeFrameCase& c) {
  auto context = OfflineAudioContext::create(1, kFrames, static_cast<float>(kRate));
  auto ramp = context->createBuffer(1, 480, static_cast<float>(c.bufferRate));
  auto data = ramp->getChannelData(0);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i);
  auto source = context->createBufferSource({.buffer = ramp, .loop = c.loop, .readsWholeFrames = true});
  if (c.silentUntil > c.silentFrom) {
    auto gain = context->createGain();
    gain->gain().setValueAtTime(0, static_cast<double>(c.silentFrom) / kRate);
    gain->gain().setValueAtTime(1, static_cast<double>(c.silentUntil) / kRate);
    source->connect(gain);
    gain->connect(context->destination());
  } else {
    source->connect(context->destination());
  }
  source->start(c.startFrames / kRate, c.offsetFrames / c.bufferRate);
  std::vector<float> out;
  context->renderTo([&](const float* block, std::size_t n) { out.insert(out.end(), block, block + n); });
  return out;
}

void PrintTo(const WholeFrameCase& c, std::ostream* os) { *os << c.name; }

class WholeFrameReads : public ::testing::TestWithParam<WholeFrameCase> {};

TEST_P(WholeFrameReads, PlayConsecutiveFramesFromTheNearestFrame) {
  const WholeFrameCase& c = GetParam();
  const auto out = play(c);
  const auto first = static_cast<std::size_t>(std::ceil(c.startFrames));
  // The exact playhead at the first frame is the offset plus the start's distance to that frame.
  auto frame = static_cast<long>(std::lround(c.offsetFrames + (static_cast<double>(first) - c.startFrames)));
  for (std::size_t n = 0; n < first; ++n) ASSERT_EQ(out[n], 0) << "frame " << n;
  for (std::size_t n = first; n < kFrames; ++n, ++frame) {
    if (c.loop) frame %= 480;
    const bool silenced = n >= c.silentFrom && n < c.silentUntil;
    // silent past the end of a buffer without loop
    const float want = frame < 480 && !silenced ? static_cast<float>(frame) : 0.0f;
    ASSERT_EQ(out[n], want) << "frame " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AtTheBuffersOwnRate, WholeFrameReads,
    ::testing::Values(WholeFrameCase{"FractionalStartAndOffset", 489.6, 341.28, true},
                      WholeFrameCase{"StartOnAFrameOffsetHalfAFrame", 1000, 100.5, true},
                      WholeFrameCase{"StartHalfAFrameLate", 1000.5, 0.2, true},
                      WholeFrameCase{"StartAThirdOfAFrameLate", 300 + 1.0 / 3, 479.9, true},
                      WholeFrameCase{"WithoutLoopToTheEnd", 100.25, 470.3, false},
                      WholeFrameCase{"LoopUnheardForThreeQuanta", 489.6, 341.28, true, kRate, 768, 1152}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(WholeFrameReads, AtAnotherRateTheBufferIsInterpolatedAsAlways) {
  // At half the context's rate each buffer frame lasts two output frames: every other one lies between two.
  const auto out = play({"HalfRate", 0, 0, true, kRate / 2});
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[2], 1.0f);
  EXPECT_EQ(out[3], 1.5f);
}

}  // namespace
}  // namespace kelvane::audio
