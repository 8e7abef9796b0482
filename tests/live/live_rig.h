#pragma once
// A transport on a clock the test controls: the live context renders on a ManualOutput, pulled by
// the test, and the transport's timers are a TimerQueue moved by the same test clock. Everything
// rendered and every light and START/STOP change is recorded with its time.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "audio/webaudio/audio_context.h"
#include "audio/dsp/dynamics_compressor_kernel.h"
#include "instruments/metal_list.h"
#include "tests/support/manual_output.h"
#include "sequencer/song.h"
#include "sequencer/timer_queue.h"
#include "sequencer/transport.h"

namespace kelvane::live_test {

using namespace kelvane::sequencer;

struct LightEvent {
  double ms;        // on the test clock
  int step;         // -1: all lights off
  double stepTime;  // the step's start on the audio clock, as the transport reported it
};

class LiveRig {
 public:
  static constexpr double kRate = 48000;

  Song song = defaultSong();
  audio::MetalList metalList;  // the live hats and cymbal follow it
  TimerQueue timers;
  std::vector<LightEvent> lights;
  std::vector<bool> runningShown;
  std::vector<int> patternsShown;  // one per light that went on, just before it
  std::vector<float> rendered;  // every sample since the live context was made
  audio::ManualOutput* output = nullptr;
  Transport transport{song, timers,
                      TransportDisplay{
                          .lightStep = [this](int step, double stepTime) { lights.push_back({timers.now(), step, stepTime}); },
                          .showRunning = [this](bool running) { runningShown.push_back(running); },
                          .showPattern = [this](int pattern) { patternsShown.push_back(pattern); },
                      },
                      [this] {
                        auto manual = std::make_unique<audio::ManualOutput>(kRate);
                        output = manual.get();
                        return audio::AudioContext::create({std::move(manual)});
                      },
                      &metalList};

  // Moves the test clock to `ms` in 1 ms steps, as a running program would: at each step the audio
  // clock first, in whole quanta and never past the step, then the timers. The context's clock
  // starts at 0 when the first START makes it, which the tests do at 0 ms, so the two clocks agree
  // to within a quantum.
  void advanceTo(double ms) {
    for (double t = std::min(timers.now() + 1, ms); t <= ms; t = (t < ms ? std::min(t + 1, ms) : ms + 1)) {
      if (output) {
        const std::size_t quantum = 128;
        while ((static_cast<double>(rendered.size() + quantum) / kRate) * 1000 <= t) {
          rendered.resize(rendered.size() + quantum);
          output->pull(1, rendered.data() + rendered.size() - quantum);
        }
      }
      timers.advanceTo(t);
    }
  }
  // Moves the clock in 1 ms steps, calling `each()` after every step.
  template <class F>
  void walkTo(double ms, F each) {
    for (double t = timers.now() + 1; t <= ms; t += 1) {
      advanceTo(t);
      each();
    }
  }

  double audioTime() const { return transport.liveContext()->currentTime(); }
  static std::size_t frame(double seconds) { return static_cast<std::size_t>(std::llround(seconds * kRate)); }

  // Loudest sample in [from, to) seconds of what was rendered.
  float peak(double from, double to) const {
    const std::size_t a = std::min(frame(from), rendered.size()), b = std::min(frame(to), rendered.size());
    float m = 0;
    for (std::size_t i = a; i < b; ++i) m = std::max(m, std::abs(rendered[i]));
    return m;
  }
  // First frame at or after `from` seconds whose sound entered the output chain, or the number of
  // frames rendered. The chain's compressor looks ahead, so what leaves it is late by its latency.
  double firstSound(double from) const {
    std::size_t i = frame(from);
    while (i < rendered.size() && rendered[i] == 0.0f) ++i;
    if (i == rendered.size()) return static_cast<double>(i);
    return static_cast<double>(i) - static_cast<double>(kelvane::audio::DynamicsCompressorKernel(kRate).latencyFrames());
  }
  static double frameAt(double seconds) { return std::round(seconds * kRate); }
  // Lights that went on (step >= 0) after `ms`.
  std::vector<LightEvent> lightsAfter(double ms) const {
    std::vector<LightEvent> out;
    for (const auto& e : lights) {
      if (e.ms > ms && e.step >= 0) out.push_back(e);
    }
    return out;
  }
};

inline void setRow(Song& song, int pattern, const char* track, std::initializer_list<int> steps) {
  auto& row = song.patterns.at(static_cast<std::size_t>(pattern)).at(track);
  row.fill(false);
  for (int s : steps) row.at(static_cast<std::size_t>(s)) = true;
}

inline void setEveryStep(Song& song, int pattern, const char* track) {
  song.patterns.at(static_cast<std::size_t>(pattern)).at(track).fill(true);
}

}  // namespace kelvane::live_test
