// The render thread of a live context never allocates or frees: a graph that grows past the room
// it started with is given more by the control side, and what it retires is freed there. Counted
// by replacing the global allocator in this test program and watching the renders.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "audio/audio_context.h"
#include "audio/null_output.h"

namespace {
thread_local bool watching = false;
std::atomic<long> allocations{0}, frees{0};
}  // namespace

void* operator new(std::size_t size) {
  if (watching) allocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (watching && p) frees.fetch_add(1);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace kelvane::audio {
namespace {

TEST(LiveRender, NeverAllocatesOrFreesWhateverTheGraphGrowsTo) {
  auto output = std::make_unique<ManualOutput>(48000);
  ManualOutput* manual = output.get();
  auto context = AudioContext::create({std::move(output)});
  float block[10 * 128];
  // 40 rounds of 200 notes (two nodes each): most ring on, so the graph grows to 12000 nodes,
  // three times the blocks and the start and stop heaps it starts with; the last rounds' notes
  // end at once and are retired while rendering; every note is stopped twice.
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 200; ++i) {
      auto tone = context->createOscillator({OscillatorType::Sine, 440});
      tone->connect(context->createGain({0.001f}))->connect(context->destination());
      tone->start(context->currentTime());
      tone->stop(context->currentTime() + 200);
      tone->stop(context->currentTime() + (round < 30 ? 100 : 0.001));
    }
    watching = true;
    manual->pull(10, block);
    watching = false;
    context->collectGarbage();
  }
  EXPECT_GT(context->awakeNodeCount(), 12000u);
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(frees.load(), 0);
}

}  // namespace
}  // namespace kelvane::audio
