// The live context with its render thread: the control thread builds notes while another thread
// renders (ThreadSanitizer runs these).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio/webaudio/audio_context.h"
#include "audio/outputs/null_output.h"
#include "tests/support/manual_output.h"

namespace kelvane::audio {
namespace {

void addNote(BaseAudioContext& context, double when) {
  auto osc = context.createOscillator({OscillatorType::Square, 300});
  auto filter = context.createBiquadFilter({BiquadFilterType::Bandpass, 800, 1.5f});
  auto env = context.createGain({0});
  env->gain().setValueAtTime(1, when).setTargetAtTime(0, when, 0.005);
  osc->connect(filter)->connect(env)->connect(context.destination());
  osc->start(when);
  osc->stop(when + 0.04);
}

TEST(LiveContext, NullOutputRendersAtRealTimePaceWhileNotesAreBuilt) {
  std::atomic<double> peak{0};
  auto output = std::make_unique<NullOutput>(48000, [&peak](const float* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (std::abs(s[i]) > peak.load(std::memory_order_relaxed)) peak.store(std::abs(s[i]), std::memory_order_relaxed);
  });
  auto context = AudioContext::create({std::move(output)});
  EXPECT_EQ(context->state(), "running");
  const auto begin = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(400)) {
    addNote(*context, context->currentTime() + 0.02);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double rendered = context->currentTime();
  // Real-time pace: about 0.4 s of audio in 0.4 s (loose bounds; the machine may be loaded).
  EXPECT_GT(rendered, 0.2);
  EXPECT_LT(rendered, 1.0);
  EXPECT_GT(peak.load(), 0.01);
  context->close();
  EXPECT_EQ(context->state(), "closed");
  // Closed: graph changes are still accepted and nothing renders.
  addNote(*context, 0);
}

TEST(LiveContext, ManualPullsFromAnotherThread) {
  auto out = std::make_unique<ManualOutput>(48000);
  ManualOutput* manual = out.get();
  auto context = AudioContext::create({std::move(out)});
  std::atomic<bool> done{false};
  std::thread renderer([&] {
    while (!done.load()) manual->pull(4);
  });
  for (int i = 0; i < 300; ++i) addNote(*context, context->currentTime() + 0.001 * (i % 7));
  while (context->currentTime() < 0.5) std::this_thread::yield();
  done.store(true);
  renderer.join();
  context->collectGarbage();
  EXPECT_GE(context->currentTime(), 0.5);
}

}  // namespace
}  // namespace kelvane::audio
