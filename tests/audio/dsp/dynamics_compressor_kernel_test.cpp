#include "audio/dsp/dynamics_compressor_kernel.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/audio/dsp/webaudio_vectors.h"

namespace kelvane::audio {
namespace {

constexpr std::size_t kQuantum = 128;
constexpr float kRate = 48000.0f;

// The output chain's settings, as in the reference cases.
constexpr CompressorSettings kOutputChain{-1.0f, 0.0f, 20.0f, 0.001f, 0.05f};

std::vector<float> compress(DynamicsCompressorKernel& kernel, const std::vector<float>& input,
                            const CompressorSettings& settings = kOutputChain) {
  // Whole quanta, as a context renders them, cut to the input's length.
  const std::size_t quanta = (input.size() + kQuantum - 1) / kQuantum;
  std::vector<float> padded(input);
  padded.resize(quanta * kQuantum, 0.0f);
  std::vector<float> output(padded.size());
  for (std::size_t k = 0; k < padded.size(); k += kQuantum) {
    kernel.process(padded.data() + k, output.data() + k, kQuantum, settings);
  }
  output.resize(input.size());
  return output;
}

// Frame k is at or after time t when k / rate >= t (events and starts between frames).
bool atOrAfter(std::size_t frame, double seconds) { return static_cast<double>(frame) / kRate >= seconds; }

// A sine oscillator started at `start` (phase 0 at the exact start time), silent from `stop`.
double sineAt(std::size_t frame, double frequency, double start, double stop = 1e9) {
  if (!atOrAfter(frame, start) || atOrAfter(frame, stop)) return 0;
  return std::sin(2 * std::numbers::pi * frequency * (static_cast<double>(frame) / kRate - start));
}

struct CompressorCase {
  std::string vector;
  std::function<double(std::size_t)> input;
};

void PrintTo(const CompressorCase& compressorCase, std::ostream* out) { *out << compressorCase.vector; }

class BrowserCompressor : public testing::TestWithParam<CompressorCase> {};

TEST_P(BrowserCompressor, MatchesBrowserRender) {
  const test::WebAudioVector vector = test::loadVector(GetParam().vector);
  std::vector<float> input(vector.samples.size());
  for (std::size_t k = 0; k < input.size(); ++k) input[k] = static_cast<float>(GetParam().input(k));
  DynamicsCompressorKernel kernel(vector.sampleRate);
  test::expectWithinTolerance(vector, compress(kernel, input));
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, BrowserCompressor,
    testing::Values(
        // A 440 Hz sine of amplitude 3 from 0.0502 s to 0.3003 s.
        CompressorCase{"comp-loud-sine", [](std::size_t k) { return 3 * sineAt(k, 440, 0.0502, 0.3003); }},
        // A 1 kHz burst (3, then setTargetAtTime(0, 0.0502, 0.02)) over a 300 Hz sine of amplitude 0.3.
        CompressorCase{"comp-burst",
                       [](std::size_t k) {
                         const double seconds = static_cast<double>(k) / kRate;
                         const double envelope =
                             atOrAfter(k, 0.0502) ? 3 * std::exp(-(seconds - 0.0502) / 0.02) : 0;
                         return envelope * sineAt(k, 1000, 0.0502) + 0.3 * sineAt(k, 300, 0);
                       }},
        // DC 0.5, stepping to 4 at 0.1003 s and back to 0.5 at 0.3003 s.
        CompressorCase{"comp-dc-step",
                       [](std::size_t k) { return atOrAfter(k, 0.1003) && !atOrAfter(k, 0.3003) ? 4.0 : 0.5; }}),
    [](const testing::TestParamInfo<CompressorCase>& caseInfo) {
      std::string name = caseInfo.param.vector;
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

TEST(DynamicsCompressorKernel, LooksAheadSixMilliseconds) {
  DynamicsCompressorKernel kernel(kRate);
  EXPECT_EQ(kernel.latencyFrames(), 288u);
  EXPECT_DOUBLE_EQ(kernel.latencySeconds(), 0.006);
  std::vector<float> input(4 * kQuantum, 0.0f);
  input[10] = 0.001f;  // far below the threshold
  const auto output = compress(kernel, input);
  for (std::size_t k = 0; k < output.size(); ++k) {
    if (k != 10 + 288) {
      EXPECT_EQ(output[k], 0.0f) << "frame " << k;
    }
  }
  EXPECT_GT(output[10 + 288], 0.0f);
}

TEST(DynamicsCompressorKernel, ReductionMetersTheGainAppliedToALoudInput) {
  DynamicsCompressorKernel kernel(kRate);
  // Settle on a quiet DC to learn the make-up gain, then hold a loud one.
  const std::vector<float> quiet(static_cast<std::size_t>(3 * kRate), 0.5f);
  const float makeupGain = compress(kernel, quiet).back() / 0.5f;
  EXPECT_NEAR(kernel.reductionDb(), 0.0f, 0.05f);
  const std::vector<float> loud(static_cast<std::size_t>(2 * kRate), 4.0f);
  const float compressed = compress(kernel, loud).back();
  EXPECT_LT(kernel.reductionDb(), -10.0f);
  EXPECT_NEAR(kernel.reductionDb(), 20 * std::log10(compressed / (4.0f * makeupGain)), 0.05f);
}

TEST(DynamicsCompressorKernel, ResetForgetsEverythingAndInPlaceMatches) {
  std::vector<float> input(20 * kQuantum);
  for (std::size_t k = 0; k < input.size(); ++k) input[k] = static_cast<float>(3 * sineAt(k, 440, 0));
  DynamicsCompressorKernel fresh(kRate);
  const auto expected = compress(fresh, input);

  DynamicsCompressorKernel used(kRate);
  compress(used, std::vector<float>(input.size(), 2.0f));
  used.reset();
  std::vector<float> inPlace = input;
  for (std::size_t k = 0; k < inPlace.size(); k += kQuantum) {
    used.process(inPlace.data() + k, inPlace.data() + k, kQuantum, kOutputChain);
  }
  EXPECT_EQ(inPlace, expected);
}

TEST(DynamicsCompressorKernel, ClampsSettingsToTheirRanges) {
  std::vector<float> input(40 * kQuantum);
  for (std::size_t k = 0; k < input.size(); ++k) input[k] = static_cast<float>(2 * sineAt(k, 440, 0));
  const CompressorSettings beyond{-200.0f, -5.0f, 100.0f, -1.0f, 7.0f};
  const CompressorSettings limits{-100.0f, 0.0f, 20.0f, 0.0f, 1.0f};
  DynamicsCompressorKernel a(kRate), b(kRate);
  EXPECT_EQ(compress(a, input, beyond), compress(b, input, limits));
}

}  // namespace
}  // namespace kelvane::audio
