// Engine costs: each node type per 128-frame quantum, short notes created and rendered per
// second, the dense song's whole render per awake node and quantum, and memory over ten minutes of
// live rendering with a new twelve-node note every 50 ms.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

#include "audio/webaudio/audio_context.h"
#include "tests/support/manual_output.h"
#include "audio/webaudio/offline_audio_context.h"
#include "bench/resident_memory.h"

using namespace kelvane::audio;

namespace {

constexpr int kNodes = 32;
constexpr std::size_t kQuanta = 375;  // one second at 48000 Hz

// A looping second of repeatable noise, already started. The upper 24 bits of each generator step
// become a sample from -1 to just below 1.
std::shared_ptr<AudioBufferSourceNode> loopingNoise(BaseAudioContext& context) {
  auto buffer = context.createBuffer(1, 48000, 48000);
  std::uint32_t x = 1;
  for (float& s : buffer->getChannelData(0)) {
    x = x * 1664525u + 1013904223u;
    s = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
  }
  auto source = context.createBufferSource({buffer, true});
  // The offset is 14992.32 frames, so reading starts between two samples and not on one.
  source->start(0, 0.31234);
  return source;
}

using Build = std::function<std::shared_ptr<AudioNode>(BaseAudioContext&, AudioNode& input)>;

// kNodes nodes of one kind, all sounding for one second; reports the cost of one node for one quantum.
void nodeCost(benchmark::State& state, const Build& build) {
  for (auto _ : state) {
    state.PauseTiming();
    auto context = OfflineAudioContext::create(1, kQuanta * kRenderQuantumFrames, 48000);
    auto input = loopingNoise(*context);
    std::vector<std::shared_ptr<AudioNode>> nodes;
    // The nodes that use the input share one noise source, so its cost is spread over 32 of them.
    // Summing their outputs at the destination is part of the figure.
    for (int i = 0; i < kNodes; ++i) nodes.push_back(build(*context, *input)->connect(context->destination()));
    state.ResumeTiming();
    context->renderTo([](const float*, std::size_t) {});
  }
  // Rate and invert together give time divided by count, that is seconds per node and quantum. One
  // iteration counts 32 × 375 = 12000, so a render of 12 ms would show as 1 us.
  state.counters["per_node_quantum"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kNodes * kQuanta, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Starts the oscillator and hands it back as a plain node, so that a build function can be one
// expression.
std::shared_ptr<AudioNode> started(const std::shared_ptr<OscillatorNode>& osc) {
  osc->start(0);
  return osc;
}

void BM_Gain(benchmark::State& s) {
  nodeCost(s, [](BaseAudioContext& c, AudioNode& in) { return in.connect(c.createGain({0.5f})); });
}
void BM_GainAutomated(benchmark::State& s) {
  nodeCost(s, [](BaseAudioContext& c, AudioNode& in) {
    auto g = c.createGain({0});
    // With a time constant of 0.5 s the gain is still about 0.135 at the end of the second, so it
    // keeps changing throughout the render.
    g->gain().setValueAtTime(1, 0).setTargetAtTime(0, 0, 0.5);
    return in.connect(g);
  });
}
void BM_Biquad(benchmark::State& s) {
  nodeCost(s, [](BaseAudioContext& c, AudioNode& in) {
    return in.connect(c.createBiquadFilter({BiquadFilterType::Bandpass, 1000, 1.2f}));
  });
}
void BM_OscillatorSine(benchmark::State& s) {
  nodeCost(s, [](BaseAudioContext& c, AudioNode&) { return started(c.createOscillator({OscillatorType::Sine, 238})); });
}
void BM_OscillatorSquare(benchmark::State& s) {
  nodeCost(s, [](BaseAudioContext& c, AudioNode&) { return started(c.createOscillator({OscillatorType::Square, 540})); });
}
void BM_OscillatorCosineSweep(benchmark::State& s) {
  nodeCost(s, [](BaseAudioContext& c, AudioNode&) {
    // Only the first cosine term is set, which makes the wave a cosine at the oscillator's
    // frequency.
    const float real[] = {0, 1}, imag[] = {0, 0};
    auto osc = c.createOscillator({OscillatorType::Sine, 52, c.createPeriodicWave(real, imag)});
    // After 60 ms, ten time constants, the frequency is within 0.003 Hz of 52. The remaining 940
    // ms have automation set but hardly any movement.
    osc->frequency().setValueAtTime(104, 0).setTargetAtTime(52, 0, 0.006);
    return started(osc);
  });
}
// Builds a separate source with its own buffer for each node and leaves the shared input unused.
void BM_BufferSourceLoop(benchmark::State& s) {
  nodeCost(s, [](BaseAudioContext& c, AudioNode&) { return loopingNoise(c); });
}
void BM_Compressor(benchmark::State& s) {
  nodeCost(s, [](BaseAudioContext& c, AudioNode& in) {
    return in.connect(c.createDynamicsCompressor({-1, 0, 20, 0.001f, 0.05f}));
  });
}

// A note as the instruments make them: an oscillator into a gain with a decay.
void addShortNote(BaseAudioContext& context, double when) {
  auto osc = context.createOscillator({OscillatorType::Sine, 455});
  auto env = context.createGain({0});
  env->gain().setValueAtTime(0.25f, when).setTargetAtTime(0, when, 0.006);
  osc->connect(env)->connect(context.destination());
  osc->start(when);
  osc->stop(when + 0.05);
}

// Creation and rendering are both timed. Notes 5 ms apart that last 50 ms overlap about ten deep,
// and the extra 0.1 s of length lets the last one, which stops at 100.045 s, finish. The whole 100
// s are scheduled before rendering starts.
void BM_ShortNotesCreatedAndRendered(benchmark::State& state) {
  const int notes = 20000;
  const double spacing = 0.005;
  for (auto _ : state) {
    auto context = OfflineAudioContext::create(1, static_cast<std::size_t>((notes * spacing + 0.1) * 48000), 48000);
    for (int i = 0; i < notes; ++i) addShortNote(*context, i * spacing);
    context->renderTo([](const float*, std::size_t) {});
  }
  state.counters["notes_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * notes, benchmark::Counter::kIsRate);
}

// Twelve nodes: six square oscillators, their mix gain, two filters, an envelope gain... and a
// second envelope branch, as the busiest instrument builds.
void addTwelveNodeNote(BaseAudioContext& context, double when) {
  auto mix = context.createGain({0});
  // Six full-scale squares at 1/6 add up to about full scale, and the ramp of 1 ms avoids a click
  // at the start.
  mix->gain().setValueAtTime(0, when).linearRampToValueAtTime(1.0f / 6, when + 0.001);
  for (float f : {205.3f, 304.4f, 369.6f, 522.7f, 540.0f, 800.0f}) {
    auto osc = context.createOscillator({OscillatorType::Square, f});
    osc->connect(mix);
    osc->start(when);
    osc->stop(when + 0.3);
  }
  // The highpass feeds two branches: one through the bandpass with the slower decay, the other
  // straight into the faster one. Both envelopes are far down when the oscillators stop at 0.3 s.
  auto high = mix->connect(context.createBiquadFilter({BiquadFilterType::Highpass, 3000, 0.7071f}));
  auto low = context.createBiquadFilter({BiquadFilterType::Bandpass, 3500, 1});
  auto lowEnv = context.createGain({0});
  lowEnv->gain().setValueAtTime(1, when).setTargetAtTime(0, when, 0.04);
  high->connect(low)->connect(lowEnv)->connect(context.destination());
  auto highEnv = context.createGain({0});
  highEnv->gain().setValueAtTime(1, when).setTargetAtTime(0, when, 0.02);
  high->connect(highEnv)->connect(context.destination());
}

void BM_MemoryOverTenMinutesLive(benchmark::State& state) {
  for (auto _ : state) {
    auto out = std::make_unique<ManualOutput>(48000);
    // Taken before the move, since the context takes over the output while this loop still has to
    // pull from it.
    ManualOutput* manual = out.get();
    auto context = AudioContext::create({std::move(out)});
    const std::size_t quantaPerNote = 48000 / 20 / kRenderQuantumFrames;  // a note every 50 ms
    double rssAfterOneMinute = 0;
    int notes = 0;
    for (double t = 0; t < 600; t += 0.05) {
      // Scheduled 10 ms ahead of the context's clock, so the start is not already past when the
      // next pull renders it.
      addTwelveNodeNote(*context, context->currentTime() + 0.01);
      ++notes;
      manual->pull(quantaPerNote);
      // The baseline, read once notes have been coming and going for a while. Growth from here to
      // the last reading is what matters, as resident memory belongs to the whole process and
      // includes what earlier benchmarks left.
      if (notes == 1200) rssAfterOneMinute = kelvane::bench::residentMiB();
    }
    // Finished nodes are collected first, so that the final memory and node count show what is
    // still held.
    context->collectGarbage();
    state.counters["rss_after_1min_MiB"] = rssAfterOneMinute;
    state.counters["rss_after_10min_MiB"] = kelvane::bench::residentMiB();
    state.counters["render_nodes_at_end"] = static_cast<double>(context->renderNodeCount());
    state.counters["notes"] = notes;
  }
}

}  // namespace

BENCHMARK(BM_Gain);
BENCHMARK(BM_GainAutomated);
BENCHMARK(BM_Biquad);
BENCHMARK(BM_OscillatorSine);
BENCHMARK(BM_OscillatorSquare);
BENCHMARK(BM_OscillatorCosineSweep);
BENCHMARK(BM_BufferSourceLoop);
BENCHMARK(BM_Compressor);
BENCHMARK(BM_ShortNotesCreatedAndRendered)->Unit(benchmark::kMillisecond);
// A single iteration is the whole long run; a second would start with the memory the first left
// behind.
BENCHMARK(BM_MemoryOverTenMinutesLive)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
