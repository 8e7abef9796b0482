/*
 * Checks PeriodicWave against browser renderings, Fourier sums, plain sines and its own other
 * render paths. A browser case goes from a named vector through renderOscillator, which feeds the
 * wave quantum by quantum, to a comparison within that vector's tolerance. Most other tests call
 * the render methods directly and carry a phase, in cycles, from call to call: a call starts from
 * it and leaves it advanced and wrapped into [0, 1). So blocks must be rendered in time order, and
 * paths compared with one another each need their own phase variable.
 */
#include "audio/dsp/periodic_wave.h"
#include "audio/dsp/sample_rates.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/audio/dsp/webaudio_vectors.h"

namespace kelvane::audio {
namespace {

using test::WebAudioVector;

constexpr std::size_t kQuantum = 128;
constexpr float kRate = 48000.0f;

// The frame a time falls on, first at or after it, without taking k/rate for just above k.
std::size_t firstFrameAtOrAfter(double seconds, double sampleRate) {
  // Rounding to 1/1024 of a frame removes floating-point noise before the ceiling: a product of
  // 512.0000001 gives 512, not 513, while 130.08 still gives 131.
  const double frame = std::round(seconds * sampleRate * 1024.0) / 1024.0;
  return static_cast<std::size_t>(std::ceil(frame));
}

// Drives a wave the way an oscillator node does: one call per 128-frame quantum (or the part of it
// after the start), a start between frames given the phase the exact start time implies, silence from
// the stop. `frequencyAt` given means per-frame frequencies, otherwise `frequency` throughout.
std::vector<float> renderOscillator(const PeriodicWave& wave, std::size_t frames, double start, double stop,
                                    float frequency, const std::function<float(double)>& frequencyAt = {}) {
  const double rate = wave.sampleRate();
  std::vector<float> out(frames, 0.0f);
  const std::size_t startFrame = std::min(frames, firstFrameAtOrAfter(start, rate));
  const std::size_t stopFrame = std::min(frames, firstFrameAtOrAfter(stop, rate));
  std::vector<float> frequencies(kQuantum);
  // The part of a frame between the exact start and the first rendered one: a start at frame
  // 130.08 renders from 131 with a lead of 0.92, so the wave is already 0.92 of an increment into
  // its cycle. If the start is clamped to `frames`, the lead means nothing, but the loop below
  // then does not run.
  const double lead = static_cast<double>(startFrame) - start * rate;
  double phase = lead * (frequencyAt ? wave.phaseIncrement(frequencyAt(start)) : wave.phaseIncrement(frequency));
  for (std::size_t begin = startFrame; begin < stopFrame;) {
    // Ends at the next multiple of 128, not 128 frames on: from 131 the first block runs to 256
    // (125 frames), and later ones are whole quanta until the stop. No block outgrows
    // `frequencies`.
    const std::size_t end = std::min(stopFrame, (begin / kQuantum + 1) * kQuantum);
    if (frequencyAt) {
      // The time comes from the absolute frame, the index from the block's start, so a short first
      // block still gets the frequencies of its own frames.
      for (std::size_t k = begin; k < end; ++k) frequencies[k - begin] = frequencyAt(static_cast<double>(k) / rate);
      wave.renderAutomated(phase, frequencies.data(), out.data() + begin, end - begin);
    } else {
      wave.renderConstant(phase, frequency, out.data() + begin, end - begin);
    }
    begin = end;
  }
  return out;
}

// One reference case and how to reproduce it. `wave` is a factory called in the test body, so
// listing the cases builds no wave.
struct OscillatorCase {
  std::string vector;
  std::function<std::shared_ptr<const PeriodicWave>()> wave;
  std::function<float(double)> frequencyAt;  // empty: the node's fixed frequency
};

std::shared_ptr<const PeriodicWave> square() { return PeriodicWave::createSquare(kRate); }
std::shared_ptr<const PeriodicWave> sine() { return PeriodicWave::createSine(kRate); }
// A first partial in `real` alone is a cosine, which starts at 1 where the sine starts at 0. The
// final `false` asks for peak normalization.
std::shared_ptr<const PeriodicWave> cosine() {
  const std::vector<float> real{0, 1};
  const std::vector<float> imag{0, 0};
  return PeriodicWave::create(kRate, real, imag, false);
}

// GoogleTest finds this by argument-dependent lookup and prints the vector's name in place of the
// struct's raw bytes.
void PrintTo(const OscillatorCase& oscillatorCase, std::ostream* out) { *out << oscillatorCase.vector; }

class BrowserOscillator : public testing::TestWithParam<OscillatorCase> {};

TEST_P(BrowserOscillator, MatchesBrowserRender) {
  const OscillatorCase& param = GetParam();
  const WebAudioVector vector = test::loadVector(param.vector);
  const auto& node = vector.description.at("nodes").at(0);
  // A node without a stop gets one far past any vector; renderOscillator clamps it to the frame
  // count, so the oscillator sounds to the end.
  const double stop = node.value("stop", 1e9);
  const auto wave = param.wave();
  // The description must hold a frequency even for the swept cases, since at() throws on a missing
  // key; renderOscillator ignores the value when `frequencyAt` is set.
  const auto rendered = renderOscillator(*wave, vector.samples.size(), node.at("start").get<double>(), stop,
                                         node.at("frequency").get<float>(), param.frequencyAt);
  test::expectWithinTolerance(vector, rendered);
}

// The bass drum's sweep: 104 Hz at the start, then setTargetAtTime(52, start, 0.006).
float bassDrumSweep(double seconds) {
  // Frame 512, a quantum boundary. One time constant later, at frame 800, the sweep is at 52 +
  // 52/e, about 71.1 Hz.
  constexpr double kStart = 512.0 / 48000.0;
  if (seconds < kStart) return 52.0f;
  return static_cast<float>(52.0 + (104.0 - 52.0) * std::exp(-(seconds - kStart) / 0.006));
}

// linearRampToValueAtTime(52, 0.1) from the value 440 at time 0.
float rampFrom440(double seconds) {
  // Halfway, at 0.05 s, this gives 440 - 388 / 2 = 246 Hz; from 0.1 s on it holds 52.
  return seconds >= 0.1 ? 52.0f : static_cast<float>(440.0 + (52.0 - 440.0) * seconds / 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, BrowserOscillator,
    testing::Values(OscillatorCase{"osc-square-205.3", square, {}}, OscillatorCase{"osc-square-540", square, {}},
                    OscillatorCase{"osc-square-800", square, {}}, OscillatorCase{"osc-square-5000", square, {}},
                    OscillatorCase{"osc-sine-52", sine, {}}, OscillatorCase{"osc-sine-238", sine, {}},
                    OscillatorCase{"osc-sine-455", sine, {}}, OscillatorCase{"osc-sine-1667", sine, {}},
                    OscillatorCase{"osc-sine-2500", sine, {}},
                    OscillatorCase{"osc-cosine-bd-sweep-aligned", cosine, bassDrumSweep},
                    OscillatorCase{"osc-frequency-ramp-no-prior-event", sine, rampFrom440}),
    [](const testing::TestParamInfo<OscillatorCase>& caseInfo) {
      std::string name = caseInfo.param.vector;
      // GoogleTest allows only letters, digits and underscores here, so "osc-square-205.3" becomes
      // "osc_square_205_3". The cast matters because isalnum is undefined for negative char
      // values.
      std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      return name;
    });

TEST(BrowserOscillator, MetalBankOfSixSquaresMatchesBrowserRender) {
  const WebAudioVector vector = test::loadVector("sum-metal-bank-t0");
  const auto wave = square();
  std::vector<float> mix(vector.samples.size(), 0.0f);
  for (const auto& node : vector.description.at("nodes")) {
    // The description lists other kinds of node too; only oscillators are voices to sum.
    if (node.at("type") != "oscillator") continue;
    const auto voice = renderOscillator(*wave, mix.size(), 0.0, node.at("stop").get<double>(),
                                        node.at("frequency").get<float>());
    for (std::size_t k = 0; k < mix.size(); ++k) mix[k] += voice[k];
  }
  // The mix gain: 0 at time 0, ramped to 1/6 at 1 ms.
  for (std::size_t k = 0; k < mix.size(); ++k) {
    const double t = static_cast<double>(k) / kRate;
    // Frame 24 is at 0.5 ms and gets 1/12; from frame 48 on the gain is 1/6.
    mix[k] *= static_cast<float>(t >= 0.001 ? 1.0 / 6.0 : (1.0 / 6.0) * t / 0.001);
  }
  test::expectWithinTolerance(vector, mix);
}

// The checks a context makes before it builds a wave or a kernel.
TEST(PeriodicWave, FindsTheFaultsOfCoefficientsAndRates) {
  const std::vector<float> two{0, 1};
  const std::vector<float> three{0, 1, 0};
  const std::vector<float> one{0};
  const std::vector<float> withNan{0, std::nanf("")};
  const std::vector<float> withInfinity{0, 1, INFINITY};
  struct Case {
    const char* what;
    std::span<const float> real, imag;
    WaveCoefficientsFault fault;
  };
  // Each faulty case breaks one rule only, so the expected answer does not depend on the order of
  // the checks. The NaN sits in `imag` and the infinity in `real`, so both arrays have to be
  // scanned.
  const Case cases[] = {
      {"good", two, two, WaveCoefficientsFault::None},
      {"lengths differ", two, three, WaveCoefficientsFault::LengthsDiffer},
      {"too short", one, one, WaveCoefficientsFault::TooFew},
      {"NaN", two, withNan, WaveCoefficientsFault::NotFinite},
      {"infinity", withInfinity, three, WaveCoefficientsFault::NotFinite},
  };
  for (const Case& c : cases) EXPECT_EQ(waveCoefficientsFault(c.real, c.imag), c.fault) << c.what;

  for (const double rate : {3000.0, 48000.0, 768000.0}) EXPECT_TRUE(isSupportedSampleRate(rate)) << rate;
  // Together with the rates above this pins both limits as inclusive. NaN is listed because it
  // compares false with everything, so a test for "too low or too high" alone would let it
  // through.
  for (const double rate : {2999.0, 768001.0, 1e6, 0.0, -48000.0, static_cast<double>(std::nanf(""))})
    EXPECT_FALSE(isSupportedSampleRate(rate)) << rate;
}

// The Fourier series of `real` and `imag` at `cycles`.
double fourierSeries(const std::vector<float>& real, const std::vector<float>& imag, double cycles) {
  double sum = 0;
  // Starts at 1, so the constant terms at index 0 play no part. `imag` must be at least as long as
  // `real`. The first case below gives 0.5 + 0.25 = 0.75 at 0 cycles.
  for (std::size_t n = 1; n < real.size(); ++n) {
    const double x = 2 * std::numbers::pi * static_cast<double>(n) * cycles;
    sum += real[n] * std::cos(x) + imag[n] * std::sin(x);
  }
  return sum;
}

// A wave with an even partial, and one of odd partials only (read in half-wave steps), rendered from
// its tables and from its prepared table, forwards and backwards.
TEST(PeriodicWave, CoefficientsGiveTheFourierSeriesUnscaledOrPeakNormalized) {
  struct Case {
    std::vector<float> real, imag;
    bool halfWave;
  };
  // The 0.3 at index 2 is an even partial and rules out half-wave reading. The second case has
  // partials 1, 3 and 5 only, so its second half cycle is the first negated: 0.75 at 0 cycles,
  // -0.75 at 0.5.
  const std::vector<Case> cases{{{0, 0.5f, 0, 0.25f}, {0, 0, 0.3f, 0}, false},
                                {{0, 0.5f, 0, 0.25f, 0, 0}, {0, 0, 0, -0.2f, 0, 0.1f}, true}};
  for (const Case& c : cases) {
    const auto raw = PeriodicWave::create(kRate, c.real, c.imag, true);
    const auto normalized = PeriodicWave::create(kRate, c.real, c.imag, false);
    EXPECT_EQ(raw->halfWave(), c.halfWave);
    double peak = 0;
    // The peak is searched on a grid over one cycle. Steps of 1e-5 cycle miss the true peak by far
    // less than the 2e-5 allowed below.
    for (int k = 0; k < 100000; ++k) peak = std::max(peak, std::fabs(fourierSeries(c.real, c.imag, k / 100000.0)));

    for (const float frequency : {100.0f, 1234.5f, -777.0f}) {
      const float* prepared = raw->preparedTable(frequency);
      std::vector<float> rawOut(kQuantum), preparedOut(kQuantum), normalizedOut(kQuantum);
      double rawPhase = 0, preparedPhase = 0, normalizedPhase = 0;
      for (int block = 0; block < 8; ++block) {
        const auto first = static_cast<double>(block * kQuantum);
        raw->renderConstant(rawPhase, frequency, rawOut.data(), kQuantum);
        raw->renderConstant(preparedPhase, frequency, preparedOut.data(), kQuantum, prepared);
        normalized->renderConstant(normalizedPhase, frequency, normalizedOut.data(), kQuantum);
        for (std::size_t k = 0; k < kQuantum; ++k) {
          // Worked out from the absolute frame instead of a running sum, so a phase that drifts or
          // restarts between blocks shows. At 1234.5 Hz, frame 896 is about 23.04 cycles in.
          const double expected = fourierSeries(c.real, c.imag, (first + static_cast<double>(k)) * frequency / kRate);
          ASSERT_NEAR(rawOut[k], expected, 2e-5) << frequency << " Hz, frame " << first + static_cast<double>(k);
          ASSERT_NEAR(preparedOut[k], rawOut[k], 2e-5) << frequency << " Hz, frame " << first + static_cast<double>(k);
          if (frequency == 100.0f) {
            ASSERT_NEAR(normalizedOut[k], expected / peak, 2e-5) << "frame " << first + static_cast<double>(k);
          }
        }
      }
    }
  }
}

// Below about 3.5 Hz the table is read by Lagrange interpolation; backwards for negative frequencies.
TEST(PeriodicWave, SlowAndNegativeFrequenciesFollowTheSine) {
  const auto wave = sine();
  for (const float frequency : {0.8f, 2.5f, 3.0f, 440.0f, -2.5f, -440.0f}) {
    double phase = 0;
    std::vector<float> out(kQuantum);
    for (int block = 0; block < 4; ++block) {
      wave->renderConstant(phase, frequency, out.data(), kQuantum);
      for (std::size_t k = 0; k < kQuantum; ++k) {
        const double frame = static_cast<double>(block * kQuantum + k);
        ASSERT_NEAR(out[k], std::sin(2 * std::numbers::pi * frequency * frame / kRate), 2e-5)
            << frequency << " Hz, frame " << frame;
      }
    }
  }
  // A sweep that turns slow or backwards within a quantum: the one-table read refuses it, and the
  // per-frame reads give the whole quantum from where it began.
  for (const float slow : {2.5f, -440.0f}) {
    std::vector<float> frequencies(kQuantum, 440.0f), out(kQuantum);
    // 100 frames at 440 Hz, then 28 at the other frequency, so the change falls inside a single
    // call.
    std::fill(frequencies.begin() + 100, frequencies.end(), slow);
    double phase = 0.125, cycles = 0.125;
    wave->renderAutomated(phase, frequencies.data(), out.data(), kQuantum);
    for (std::size_t k = 0; k < kQuantum; ++k) {
      ASSERT_NEAR(out[k], std::sin(2 * std::numbers::pi * cycles), 2e-5) << "turning to " << slow << " Hz, frame " << k;
      // A frame's frequency moves the phase to the next frame, so the sample is compared before
      // the step. With -440 Hz the sum climbs from 0.125 to about 1.042 by frame 100, then falls
      // to 0.785.
      cycles += static_cast<double>(frequencies[k]) / kRate;
    }
    EXPECT_NEAR(phase, cycles - std::floor(cycles), 1e-6) << "turning to " << slow << " Hz";
  }
}

// Out-of-range frequencies and phases are clamped or wrapped: the output stays a finite wave.
TEST(PeriodicWave, ExtremeFrequenciesAndPhasesStayFinite) {
  const auto wave = square();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> frequencies{std::nanf(""), inf, -inf, 1e9f, -1e9f, 0.0f, 24000.0f, -0.001f};
  std::vector<float> perFrame(kQuantum);
  // The eight values repeat sixteen times, so the frequency changes at every frame of the quantum.
  for (std::size_t k = 0; k < kQuantum; ++k) perFrame[k] = frequencies[k % frequencies.size()];
  for (const double startPhase : {0.0, -3.75, 1e12, std::nan(""), std::numeric_limits<double>::infinity()}) {
    std::vector<float> out(kQuantum);
    double phase = startPhase;
    // This call takes the extreme start phase; the constant renders below carry on from whatever
    // phase it leaves.
    wave->renderAutomated(phase, perFrame.data(), out.data(), kQuantum);
    for (const float frequency : frequencies) {
      wave->renderConstant(phase, frequency, out.data(), kQuantum);
      // Being finite is not enough, as a badly scaled sample is finite too; hence the bound as
      // well.
      for (const float sample : out) ASSERT_TRUE(std::isfinite(sample) && std::fabs(sample) <= 1.2f) << frequency;
      // NaN fails both comparisons, so this catches a phase that is not a number as well as one
      // out of range.
      ASSERT_TRUE(phase >= 0.0 && phase < 1.0) << frequency;
    }
  }
}

// The per-frame path, the per-block path (from the two tables and from the prepared one), any block
// length and single reads agree on one wave, forwards and backwards.
TEST(PeriodicWave, RenderPathsAgreeForAConstantFrequency) {
  const auto wave = square();
  for (const float frequency : {1234.5f, -1234.5f}) {
    // Not a multiple of 128: seven whole quanta and a last block of 104 frames.
    const std::size_t frames = 1000;
    std::vector<float> byQuantum(frames), prepared(frames), byFrame(frames), oddBlocks(frames);
    const std::vector<float> frequencies(frames, frequency);
    const float* table = wave->preparedTable(frequency);
    ASSERT_NE(table, nullptr);
    double phaseA = 0.25, phaseB = 0.25, phaseC = 0.25, phaseD = 0.25;
    for (std::size_t k = 0; k < frames; k += kQuantum) {
      const std::size_t n = std::min(kQuantum, frames - k);
      wave->renderConstant(phaseA, frequency, byQuantum.data() + k, n);
      wave->renderAutomated(phaseB, frequencies.data() + k, byFrame.data() + k, n);
      wave->renderConstant(phaseD, frequency, prepared.data() + k, n, table);
    }
    // 27 blocks of 37 make 999 frames, so the last call renders a single one.
    for (std::size_t k = 0; k < frames; k += 37)
      wave->renderConstant(phaseC, frequency, oddBlocks.data() + k, std::min<std::size_t>(37, frames - k));

    const auto tables = wave->tablesFor(frequency);
    for (std::size_t k = 0; k < frames; ++k) {
      // Left unwrapped on purpose: it runs to about 25.9, or -25.4 backwards, so sampleAt has to
      // cope with phases outside [0, 1).
      const double phase = 0.25 + static_cast<double>(k) * wave->phaseIncrement(frequency);
      ASSERT_NEAR(byFrame[k], byQuantum[k], 2e-4) << frequency << " Hz, frame " << k;
      ASSERT_NEAR(oddBlocks[k], byQuantum[k], 2e-4) << frequency << " Hz, frame " << k;
      ASSERT_NEAR(prepared[k], byQuantum[k], 2e-5) << frequency << " Hz, frame " << k;
      ASSERT_NEAR(wave->sampleAt(tables, phase), byQuantum[k], 2e-4) << frequency << " Hz, frame " << k;
    }
    // The final phases, about 0.969 forwards and 0.531 backwards, lie well away from the wrap at
    // 1, so a plain difference is a fair comparison.
    EXPECT_NEAR(phaseA, phaseB, 1e-6);
    EXPECT_NEAR(phaseA, phaseC, 1e-6);
    EXPECT_NEAR(phaseA, phaseD, 1e-6);
  }
}

// Voices on several threads ask for the shared square at once: one wave is built and shared.
TEST(PeriodicWaveThreads, ConcurrentRequestsShareOneWave) {
  constexpr float kUnusedRate = 22050.0f;  // not yet cached by other tests
  std::vector<std::shared_ptr<const PeriodicWave>> waves(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is not resized meanwhile, so the slots
  // need no lock. They are read only after the joins.
  for (auto& wave : waves) threads.emplace_back([&wave] { wave = PeriodicWave::createSquare(kUnusedRate); });
  for (auto& thread : threads) thread.join();
  for (const auto& wave : waves) EXPECT_EQ(wave.get(), waves[0].get());
  EXPECT_EQ(waves[0]->tableSize(), 2048u);
}

}  // namespace
}  // namespace kelvane::audio
