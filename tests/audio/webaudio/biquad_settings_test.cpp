// A filter node reads the filter shared by every node made with its settings only while those
// settings hold: changed after it was made, it renders as a node made with the new ones.
#include <gtest/gtest.h>

#include <vector>

#include "audio/webaudio/biquad_filter_node.h"
#include "audio/webaudio/offline_audio_context.h"
#include "audio/webaudio/oscillator_node.h"

namespace kelvane::audio {
namespace {

constexpr float kRate = 48000;
constexpr std::size_t kFrames = 1024;

template <class Change>
std::vector<float> squareThrough(const BiquadFilterOptions& made, Change change) {
  auto context = OfflineAudioContext::create(1, kFrames, kRate);
  auto square = context->createOscillator({.type = OscillatorType::Square, .frequency = 540});
  auto filter = context->createBiquadFilter(made);
  change(*filter);
  square->connect(filter);
  filter->connect(context->destination());
  square->start(0);
  auto rendered = context->startRendering().get();
  const auto samples = rendered->getChannelData(0);
  return {samples.begin(), samples.end()};
}

TEST(BiquadSettings, ChangedAfterMakingRendersAsMadeSo) {
  const auto asMade = [](BiquadFilterNode&) {};
  const std::vector<float> lowpass = squareThrough({.type = BiquadFilterType::Lowpass, .frequency = 5000}, asMade);
  // A node made as highpass 3000 (the shared filter for those settings exists) and changed at once.
  squareThrough({.type = BiquadFilterType::Highpass, .frequency = 3000}, asMade);
  EXPECT_EQ(squareThrough({.type = BiquadFilterType::Highpass, .frequency = 3000},
                          [](BiquadFilterNode& f) {
                            f.setType(BiquadFilterType::Lowpass);
                            f.frequency().setValue(5000);
                          }),
            lowpass);
  EXPECT_EQ(squareThrough({.type = BiquadFilterType::Lowpass, .frequency = 3000, .Q = 4},
                          [](BiquadFilterNode& f) { f.Q().setValue(1); }),
            squareThrough({.type = BiquadFilterType::Lowpass, .frequency = 3000}, asMade));
}

}  // namespace
}  // namespace kelvane::audio
