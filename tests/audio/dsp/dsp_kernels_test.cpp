// Every kernel on every SIMD path this processor runs agrees with the portable kernel to within
// 1e-6 per sample on the inputs the instruments give it, and gives the same bits on every call
// whatever the buffers' alignment.
#include "audio/dsp/dsp_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/dsp/periodic_wave.h"
#include "audio/dsp/simd_path.h"

namespace kelvane::audio {
namespace {

constexpr double kAgreement = 1e-6;
constexpr std::size_t kQuantum = 128;
constexpr float kRate = 48000.0f;

// The output of a run of calls, written `offset` floats past a 64-byte boundary.
using Run = std::function<std::vector<float>(const DspKernels&, std::size_t offset)>;

// A buffer whose data starts `offset` floats past a 64-byte boundary.
class OffsetBuffer {
 public:
  OffsetBuffer(std::size_t size, std::size_t offset) : storage_(size + offset + 16) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    const std::size_t skip = ((64 - address % 64) % 64) / sizeof(float);
    data_ = storage_.data() + skip + offset;
  }
  float* data() { return data_; }

 private:
  std::vector<float> storage_;
  float* data_;
};

std::vector<float> noise(std::size_t frames, std::uint32_t seed) {
  std::vector<float> samples(frames);
  for (float& s : samples) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  }
  return samples;
}

std::vector<SimdPath> widerPaths() {
  std::vector<SimdPath> paths;
  for (const SimdPath path : availableSimdPaths())
    if (path != SimdPath::Portable) paths.push_back(path);
  return paths;
}

// Each wider path against the portable one, and each path at two alignments against itself.
void expectAgreement(const std::string& what, const Run& run) {
  const std::vector<float> reference = run(kernelsFor(SimdPath::Portable), 0);
  for (const SimdPath path : availableSimdPaths()) {
    const std::vector<float> aligned = run(kernelsFor(path), 0);
    const std::vector<float> shifted = run(kernelsFor(path), 3);
    ASSERT_EQ(aligned.size(), reference.size());
    EXPECT_EQ(0, std::memcmp(aligned.data(), shifted.data(), aligned.size() * sizeof(float)))
        << what << " on " << toString(path) << " depends on the buffers' alignment";
    double worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      const double difference = std::fabs(static_cast<double>(aligned[i]) - reference[i]);
      if (!(difference <= worst)) {
        worst = difference;
        at = i;
      }
    }
    EXPECT_LE(worst, kAgreement) << what << " on " << toString(path) << " at sample " << at << ": "
                                 << aligned[at] << " against the portable " << reference[at];
  }
}

// Call lengths as the nodes make them: whole quanta, a part quantum where an event or a start
// falls, and short remainders.
const std::vector<std::size_t> kCalls = [] {
  std::vector<std::size_t> calls{77};
  for (int i = 0; i < 180; ++i) calls.push_back(kQuantum);
  calls.push_back(5);
  calls.push_back(kQuantum);
  return calls;
}();

std::size_t totalFrames(const std::vector<std::size_t>& calls) {
  std::size_t total = 0;
  for (const std::size_t n : calls) total += n;
  return total;
}

TEST(DspKernels, PathsAgree_Gains) {
  const std::size_t frames = totalFrames(kCalls);
  const std::vector<float> input = noise(frames, 11);
  expectAgreement("scale and multiply", [&](const DspKernels& k, std::size_t offset) {
    OffsetBuffer in(frames, offset), gains(frames, offset), out(2 * frames, offset);
    std::copy(input.begin(), input.end(), in.data());
    for (std::size_t i = 0; i < frames; ++i) gains.data()[i] = 0.3f * std::exp(-static_cast<float>(i) / 4800.0f);
    std::size_t at = 0;
    for (const std::size_t n : kCalls) {
      k.scale(in.data() + at, 0.37f, out.data() + at, n);
      k.multiply(in.data() + at, gains.data() + at, out.data() + frames + at, n);
      at += n;
    }
    return std::vector<float>(out.data(), out.data() + 2 * frames);
  });
}

// Summing a node's inputs adds left to right on every path, so the mix is the same bits everywhere:
// into a block apart from the inputs and into the first input itself, for 0 to 8 more inputs.
TEST(DspKernels, PathsSumInputsToTheSameBits) {
  std::vector<std::vector<float>> blocks;
  for (int b = 0; b < 9; ++b) blocks.push_back(noise(kQuantum, 30 + static_cast<unsigned>(b)));
  auto sums = [&](const DspKernels& k) {
    std::vector<float> all;
    for (std::size_t count = 0; count <= 8; ++count) {
      std::vector<const float*> more;
      for (std::size_t m = 1; m <= count; ++m) more.push_back(blocks[m].data());
      std::vector<float> apart(kQuantum), inPlace = blocks[0];
      k.sum(blocks[0].data(), more.data(), count, apart.data(), kQuantum - 3);
      k.sum(inPlace.data(), more.data(), count, inPlace.data(), kQuantum);
      all.insert(all.end(), apart.begin(), apart.end());
      all.insert(all.end(), inPlace.begin(), inPlace.end());
    }
    return all;
  };
  const std::vector<float> reference = sums(kernelsFor(SimdPath::Portable));
  for (const SimdPath path : availableSimdPaths()) {
    const std::vector<float> got = sums(kernelsFor(path));
    EXPECT_EQ(0, std::memcmp(got.data(), reference.data(), got.size() * sizeof(float))) << toString(path);
  }
}

// The instruments' setTargetAtTime curves: envelopes rising and decaying, and pitch sweeps.
TEST(DspKernels, PathsAgree_TargetApproaches) {
  struct Curve {
    double target, from, tau;
  };
  const Curve curves[] = {{0.18, 0, 0.004}, {0, 0.18, 0.07}, {0, 1, 0.003}, {0, 0.8, 0.04}, {0, 1, 0.005},
                          {0, 0.4, 1.6},    {52, 104, 0.006}, {90, 180, 0.06}, {0, 1e-3, 0.0007}};
  for (const Curve& c : curves) {
    expectAgreement("approach to " + std::to_string(c.target) + " with tau " + std::to_string(c.tau),
                    [&](const DspKernels& k, std::size_t offset) {
                      const std::size_t frames = totalFrames(kCalls);
                      OffsetBuffer out(frames, offset);
                      const double decay = std::exp(-1.0 / (kRate * c.tau));
                      double distance = c.from - c.target;
                      std::size_t at = 0;
                      for (const std::size_t n : kCalls) {
                        distance = k.approach(c.target, distance, decay, out.data() + at, n);
                        at += n;
                      }
                      return std::vector<float>(out.data(), out.data() + frames);
                    });
  }
}

// The fused form multiplies by the values `approach` writes (exactly on the portable path, to within
// 1e-6 of the curve's scale on a wider one), the same bits in place as apart, and hands on the same
// distance; for calls of a quantum, of a few frames and between, on the envelopes' curves.
TEST(DspKernels, ApproachTimesIsApproachThenMultiply) {
  struct Curve {
    double target, from, tau;
  };
  const Curve curves[] = {{0.18, 0, 0.004}, {0, 0.18, 0.07}, {0, 1, 0.003}, {0, 0.4, 1.6}, {0, 1e-3, 0.0007}};
  const std::vector<float> in = noise(kQuantum + 45, 7);
  for (const SimdPath path : availableSimdPaths()) {
    const DspKernels& k = kernelsFor(path);
    const double allowed = path == SimdPath::Portable ? 0.0 : kAgreement;
    for (const Curve& c : curves) {
      for (const std::size_t frames : {kQuantum, std::size_t{5}, std::size_t{31}, std::size_t{32}, kQuantum + 45}) {
        std::vector<float> values(frames), separate(frames), fused(frames), inPlace(in.begin(), in.begin() + frames);
        const double decay = std::exp(-1.0 / (kRate * c.tau));
        const double left = k.approach(c.target, c.from - c.target, decay, values.data(), frames);
        k.multiply(in.data(), values.data(), separate.data(), frames);
        const double fusedLeft = k.approachTimes(in.data(), c.target, c.from - c.target, decay, fused.data(), frames);
        EXPECT_NEAR(fusedLeft, left, 1e-14 * std::fabs(left)) << toString(path) << " " << frames;
        k.approachTimes(inPlace.data(), c.target, c.from - c.target, decay, inPlace.data(), frames);
        EXPECT_EQ(0, std::memcmp(inPlace.data(), fused.data(), frames * sizeof(float))) << toString(path) << frames;
        // Relative to the curve's scale: where it rises from 0 the factor itself is tiny at first.
        const double scale = std::fabs(c.target) + std::fabs(c.from - c.target);
        std::size_t off = 0;
        for (std::size_t i = 0; i < frames; ++i)
          off += std::fabs(static_cast<double>(fused[i]) - separate[i]) > allowed * scale * std::fabs(in[i]);
        EXPECT_EQ(off, 0u) << toString(path) << " tau " << c.tau << " over " << frames << " frames";
      }
    }
  }
}

// The instruments' filters on noise, on a band-limited square and on silence after them (the
// tail they ring out), in quanta and in calls of other lengths.
TEST(DspKernels, PathsAgree_Biquads) {
  struct Filter {
    BiquadFilterType type;
    double frequency, q;
  };
  const double defaultQ = std::numbers::sqrt2 / 2;
  const Filter filters[] = {
      {BiquadFilterType::Bandpass, 10000, 1},   {BiquadFilterType::Highpass, 7000, defaultQ},
      {BiquadFilterType::Highpass, 3000, defaultQ}, {BiquadFilterType::Bandpass, 3500, 1},
      {BiquadFilterType::Bandpass, 800, 1.5},   {BiquadFilterType::Bandpass, 1000, 1.2},
      {BiquadFilterType::Highpass, 1800, defaultQ}, {BiquadFilterType::Highpass, 300, defaultQ},
      {BiquadFilterType::Highpass, 5000, defaultQ}, {BiquadFilterType::Lowpass, 500, defaultQ},
      {BiquadFilterType::Lowpass, 2000, defaultQ},  {BiquadFilterType::Lowpass, 8000, defaultQ},
      {BiquadFilterType::Lowpass, 60, 12},
  };
  const auto square = PeriodicWave::createSquare(kRate);
  for (const Filter& f : filters) {
    const BiquadFilter c = biquadFilterFor(biquadCoefficients(f.type, f.frequency, f.q, kRate));
    const std::size_t frames = totalFrames(kCalls);
    std::vector<float> input = noise(frames, 5);
    double phase = 0;
    square->renderConstant(phase, 540, input.data() + frames / 2, frames / 2);
    const char* const typeNames[] = {"lowpass", "highpass", "bandpass"};
    expectAgreement(std::string(typeNames[static_cast<int>(f.type)]) + " at " + std::to_string(f.frequency) + " Hz",
                    [&](const DspKernels& k, std::size_t offset) {
                      OffsetBuffer in(frames, offset), out(frames + 40 * kQuantum, offset);
                      std::copy(input.begin(), input.end(), in.data());
                      BiquadState state;
                      std::size_t at = 0;
                      for (const std::size_t n : kCalls) {
                        k.biquad(c, state, in.data() + at, out.data() + at, n);
                        at += n;
                      }
                      for (int q = 0; q < 40; ++q, at += kQuantum) k.biquad(c, state, nullptr, out.data() + at, kQuantum);
                      return std::vector<float>(out.data(), out.data() + at);
                    });
  }
}

// Constant-frequency reads of every standard wave across the audible range, forwards and backwards,
// from the prepared (mixed) table and from the two tables, as PeriodicWave sets them up; calls of
// lengths that are no multiple of eight, and a phase that wraps round within a call.
TEST(DspKernels, PathsAgree_TableReads) {
  const std::shared_ptr<const PeriodicWave> waves[] = {
      PeriodicWave::createSquare(kRate), PeriodicWave::createSawtooth(kRate), PeriodicWave::createTriangle(kRate),
      PeriodicWave::createSine(kRate)};
  std::vector<std::size_t> calls(60, kQuantum);
  calls.push_back(124);
  calls.push_back(3);
  calls.push_back(kQuantum);
  const std::size_t frames = totalFrames(calls);
  for (const auto& wave : waves) {
    const unsigned fractionBits = 32 - static_cast<unsigned>(std::countr_zero(wave->tableSize()));
    for (double frequency = 20; frequency <= 24000; frequency *= 1.31) {
      for (const bool prepared : {true, false}) {
        for (const double sign : {1.0, -1.0}) {
          const auto f = static_cast<float>(frequency);
          const PeriodicWave::Tables tables = wave->tablesFor(f);
          const float* mixed = prepared ? wave->preparedTable(f) : nullptr;
          if (prepared && !mixed) continue;
          SteadyRead read;
          read.higher = mixed ? mixed : tables.higher;
          read.lower = mixed ? mixed : tables.lower;
          read.lowerWeight = tables.lowerWeight;
          read.fractionBits = fractionBits;
          read.step = static_cast<std::uint32_t>(
              std::llrint(sign * wave->phaseIncrement(f) * std::ldexp(1.0, 32)));
          read.halfWave = wave->halfWave();
          // The read into a block, then the same read added into noise.
          const std::vector<float> under = noise(frames, 7);
          expectAgreement("table read at " + std::to_string(sign * frequency) + " Hz" + (prepared ? ", prepared" : ""),
                          [&](const DspKernels& k, std::size_t offset) {
                            OffsetBuffer out(2 * frames, offset);
                            std::copy(under.begin(), under.end(), out.data() + frames);
                            for (const auto kernel : {k.readSteady, k.addSteady}) {
                              std::uint32_t phase = 0xfff00000u;
                              std::size_t at = kernel == k.readSteady ? 0 : frames;
                              for (const std::size_t n : calls) {
                                kernel(read, phase, out.data() + at, n);
                                at += n;
                              }
                            }
                            return std::vector<float>(out.data(), out.data() + 2 * frames);
                          });
        }
      }
    }
  }
}

// Adding a read into a block gives the bits of reading it into a block of its own and summing.
TEST(DspKernels, AddingReadIsReadThenSum) {
  const auto wave = PeriodicWave::createSquare(kRate);
  const unsigned fractionBits = 32 - static_cast<unsigned>(std::countr_zero(wave->tableSize()));
  for (const float frequency : {540.0f, 3500.0f, -800.0f}) {
    for (const bool prepared : {true, false}) {
      const PeriodicWave::Tables tables = wave->tablesFor(std::fabs(frequency));
      const float* mixed = prepared ? wave->preparedTable(frequency) : nullptr;
      const SteadyRead read{mixed ? mixed : tables.higher, mixed ? mixed : tables.lower, tables.lowerWeight,
                            fractionBits,
                            static_cast<std::uint32_t>(std::llrint(wave->phaseIncrement(frequency) * std::ldexp(1.0, 32))),
                            wave->halfWave()};
      for (const SimdPath path : availableSimdPaths()) {
        const DspKernels& k = kernelsFor(path);
        for (const std::size_t frames : {kQuantum, std::size_t{77}, std::size_t{5}}) {
          const std::vector<float> under = noise(frames, 11);
          std::vector<float> alone(frames), added = under, summed(frames);
          std::uint32_t readPhase = 0x12345678u, addPhase = readPhase;
          k.readSteady(read, readPhase, alone.data(), frames);
          k.addSteady(read, addPhase, added.data(), frames);
          const float* more[] = {alone.data()};
          k.sum(under.data(), more, 1, summed.data(), frames);
          EXPECT_EQ(readPhase, addPhase);
          EXPECT_EQ(0, std::memcmp(added.data(), summed.data(), frames * sizeof(float)))
              << frequency << " Hz" << (prepared ? ", prepared" : "") << ", " << frames << " frames on "
              << toString(path);
        }
      }
    }
  }
}

// Read in halves, a wave of odd partials gives the values of its whole tables, on every path: the
// calls cross the half cycle (and the cycle) forwards and backwards.
TEST(DspKernels, HalfWaveReadIsTheWholeRead) {
  for (const auto& wave : {PeriodicWave::createSquare(kRate), PeriodicWave::createTriangle(kRate)}) {
    ASSERT_TRUE(wave->halfWave());
    const unsigned fractionBits = 32 - static_cast<unsigned>(std::countr_zero(wave->tableSize()));
    for (const float frequency : {540.0f, 3500.0f, -800.0f, -12345.0f}) {
      const PeriodicWave::Tables tables = wave->tablesFor(std::fabs(frequency));
      SteadyRead whole{tables.higher, tables.lower, tables.lowerWeight, fractionBits,
                       static_cast<std::uint32_t>(std::llrint(wave->phaseIncrement(frequency) * std::ldexp(1.0, 32)))};
      SteadyRead half = whole;
      half.halfWave = true;
      for (const SimdPath path : availableSimdPaths()) {
        const DspKernels& k = kernelsFor(path);
        std::uint32_t wholePhase = 0x7ff00000u, halfPhase = wholePhase;
        for (const std::size_t frames : {kQuantum, std::size_t{77}, std::size_t{5}, kQuantum}) {
          std::vector<float> expected(frames), got(frames);
          k.readSteady(whole, wholePhase, expected.data(), frames);
          k.readSteady(half, halfPhase, got.data(), frames);
          ASSERT_EQ(wholePhase, halfPhase);
          for (std::size_t i = 0; i < frames; ++i)
            ASSERT_EQ(got[i], expected[i]) << frequency << " Hz, frame " << i << " of " << frames << " on "
                                           << toString(path);
        }
      }
    }
  }
}

// Pitch sweeps read from the one table of a sine: the bass drum's and the toms', a fast rise, and a
// rise past Nyquist (held there), read whole and in halves. Read in halves, a sweep gives the whole
// read's bits on each path (the calls cross the half cycle and the cycle many times, at fractions of
// every size); every path moves the phase by the same whole units.
TEST(DspKernels, PathsAgree_SineSweeps) {
  struct Sweep {
    double from, to, tau;
    bool halfWave;
  };
  const Sweep sweeps[] = {{104, 52, 0.006, false}, {180, 90, 0.06, false}, {520, 260, 0.06, false},
                          {52, 5000, 0.05, false}, {104, 52, 0.006, true},  {52, 5000, 0.05, true},
                          {60000, 3000, 0.01, true}};
  const auto sine = PeriodicWave::createSine(kRate);
  ASSERT_TRUE(sine->halfWave());
  const unsigned fractionBits = 32 - static_cast<unsigned>(std::countr_zero(sine->tableSize()));
  const SweepRead whole{sine->tablesFor(100).higher, fractionBits,
                        std::ldexp(static_cast<float>(sine->tableSize()) / kRate, static_cast<int>(fractionBits)),
                        false, std::numeric_limits<float>::infinity(), std::ldexp(0.3f, static_cast<int>(fractionBits))};
  std::vector<std::uint32_t> endPhases;
  for (const Sweep& s : sweeps) {
    SweepRead read = whole;
    read.halfWave = s.halfWave;
    const std::size_t frames = totalFrames(kCalls);
    std::vector<float> frequencies(frames);
    for (std::size_t i = 0; i < frames; ++i)
      frequencies[i] = static_cast<float>(s.to + (s.from - s.to) * std::exp(-static_cast<double>(i) / (kRate * s.tau)));
    const std::string what = "sweep from " + std::to_string(s.from) + " Hz" + (s.halfWave ? " in halves" : "");
    expectAgreement(what, [&](const DspKernels& k, std::size_t offset) {
      OffsetBuffer in(frames, offset), out(frames, offset), wholeOut(frames, offset);
      std::copy(frequencies.begin(), frequencies.end(), in.data());
      std::uint32_t phase = 0x7ff80000u, wholePhase = phase;
      std::size_t at = 0;
      for (const std::size_t n : kCalls) {
        EXPECT_TRUE(k.readSweep(read, phase, in.data() + at, out.data() + at, n)) << what;
        EXPECT_TRUE(k.readSweep(whole, wholePhase, in.data() + at, wholeOut.data() + at, n)) << what;
        at += n;
      }
      EXPECT_EQ(phase, wholePhase) << what;
      endPhases.push_back(phase);
      EXPECT_EQ(0, std::memcmp(out.data(), wholeOut.data(), frames * sizeof(float))) << what;
      return std::vector<float>(out.data(), out.data() + frames);
    });
    for (const std::uint32_t end : endPhases) EXPECT_EQ(end, endPhases.front()) << what;
    endPhases.clear();
  }
}

// A sweep read refuses a call with any frame it does not serve (at or above its limit, NaN, or too
// slow for a linear read), wherever in the call the frame falls, and leaves the phase where it was.
TEST(DspKernels, SweepReadRefusesFramesItDoesNotServe) {
  const auto sine = PeriodicWave::createSine(kRate);
  const int fractionBits = 32 - std::countr_zero(sine->tableSize());
  const float phaseScale = std::ldexp(static_cast<float>(sine->tableSize()) / kRate, fractionBits);
  const SweepRead read{sine->tablesFor(100).higher, static_cast<unsigned>(fractionBits), phaseScale, true, 2000.0f,
                       std::ldexp(0.3f, fractionBits)};
  const float slowest = 0.3f * kRate / static_cast<float>(sine->tableSize());
  for (const float bad : {2000.0f, std::nanf(""), std::nextafter(slowest, 0.0f), -100.0f}) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{61}, std::size_t{125}}) {  // in a group, in the tail
      std::vector<float> frequencies(127, 1999.0f), out(127);
      frequencies[at] = bad;
      for (const SimdPath path : availableSimdPaths()) {
        std::uint32_t phase = 0x12345678u;
        EXPECT_FALSE(kernelsFor(path).readSweep(read, phase, frequencies.data(), out.data(), frequencies.size()))
            << bad << " Hz at frame " << at << " on " << toString(path);
        EXPECT_EQ(phase, 0x12345678u);
        frequencies[at] = slowest;
        EXPECT_TRUE(kernelsFor(path).readSweep(read, phase, frequencies.data(), out.data(), frequencies.size()))
            << "the slowest read served at frame " << at << " on " << toString(path);
        frequencies[at] = bad;
      }
    }
  }
}

// Sweeps through every table of the ladder: falling and rising across many ranges, above Nyquist
// (clamped), backwards with vibrato, and a sawtooth's and a triangle's ladders.
TEST(DspKernels, PathsAgree_LadderSweeps) {
  struct Sweep {
    std::shared_ptr<const PeriodicWave> wave;
    std::function<double(double)> frequencyAt;  // of the time in seconds
    const char* name;
  };
  const Sweep sweeps[] = {
      {PeriodicWave::createSquare(kRate), [](double t) { return 100 + 1900 * std::exp(-t / 0.05); }, "square falling"},
      {PeriodicWave::createSquare(kRate), [](double t) { return 52 * std::exp2(t * 80); }, "square rising past Nyquist"},
      {PeriodicWave::createSawtooth(kRate), [](double t) { return -440 + 30 * std::sin(40 * t); }, "sawtooth backwards"},
      {PeriodicWave::createTriangle(kRate), [](double t) { return 800 + 700 * std::sin(3 * t); }, "triangle vibrato"},
  };
  std::vector<std::size_t> calls(80, kQuantum);
  calls.push_back(124);  // a whole number of groups of four, not of eight
  calls.push_back(kQuantum);
  const std::size_t frames = totalFrames(calls);
  for (const Sweep& s : sweeps) {
    const PeriodicWave& wave = *s.wave;
    std::vector<float> frequencies(frames);
    for (std::size_t i = 0; i < frames; ++i) frequencies[i] = static_cast<float>(s.frequencyAt(static_cast<double>(i) / kRate));
    // What PeriodicWave hands the kernel, rebuilt from its public face: the ladder's tables by range.
    std::vector<float> tables;
    std::vector<std::int32_t> offsets;
    const unsigned size = wave.tableSize();
    const float rateScale = static_cast<float>(size) / kRate;
    const float log2Lowest = std::log2(0.5f * kRate / static_cast<float>(size / 2));
    const unsigned ranges = static_cast<unsigned>(0.5f + 3 * std::log2(static_cast<float>(size)));
    for (unsigned r = 0; r < ranges; ++r) {
      // The higher table of a fundamental whose pitch range is exactly r.
      const float fundamental = std::exp2(log2Lowest + (static_cast<float>(r) - 1.0f) / 3.0f) * 1.0001f;
      const float* table = wave.tablesFor(fundamental).higher;
      offsets.push_back(static_cast<std::int32_t>(tables.size()));
      tables.insert(tables.end(), table, table + size);
    }
    const LadderRead ladder{tables.data(), offsets.data(), ranges, size, rateScale, 1.0f / rateScale, log2Lowest,
                            0.5f * kRate};
    expectAgreement(s.name, [&](const DspKernels& k, std::size_t offset) {
      OffsetBuffer in(frames, offset), out(frames, offset);
      std::copy(frequencies.begin(), frequencies.end(), in.data());
      double readIndex = 7.25;
      std::size_t at = 0;
      for (const std::size_t n : calls) {
        k.readLadder(ladder, readIndex, in.data() + at, out.data() + at, n);
        at += n;
      }
      return std::vector<float>(out.data(), out.data() + frames);
    });
  }
}

TEST(DspKernels, PortableIsAlwaysAvailableAndFirst) {
  ASSERT_FALSE(availableSimdPaths().empty());
  EXPECT_EQ(availableSimdPaths().front(), SimdPath::Portable);
  if (widerPaths().empty()) GTEST_SKIP() << "this processor runs the portable path only";
}

}  // namespace
}  // namespace kelvane::audio
