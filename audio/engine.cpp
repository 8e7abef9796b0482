/*
 * Runs the render graph one quantum at a time and publishes its counters as atomics. realtime_
 * picks how the graph is reached: through the ring without a lock, or directly under mutex_. In
 * the first case the count getters read the published values, since the graph may be changing
 * meanwhile.
 */
#include "audio/engine.h"

#include <xmmintrin.h>

namespace kelvane::audio::detail {

Engine::Engine(double sampleRate, render::RenderNode* destination, bool realtime)
    : sampleRate_(sampleRate), realtime_(realtime), graph_(sampleRate, destination, realtime) {}

void Engine::renderQuantum(float* out) noexcept {
  // Decaying envelopes and filter tails end in denormals, which are slow on x86: flush them.
  _mm_setcsr(_mm_getcsr() | 0x8040);
  if (realtime_.load(std::memory_order_acquire)) {
    ring_.drain(graph_);
    graph_.renderQuantum(out);
  } else {
    std::lock_guard lock(mutex_);
    graph_.renderQuantum(out);
  }
  nodeCount_.store(graph_.nodeCount(), std::memory_order_relaxed);
  awakeCount_.store(graph_.awakeNodeCount(), std::memory_order_relaxed);
  // Published last with release order, so a reader that acquires this frame also sees counts at
  // least as new.
  renderedFrames_.store(graph_.nextFrame(), std::memory_order_release);
}

std::size_t Engine::renderNodeCount() {
  if (realtime_.load(std::memory_order_acquire)) return nodeCount_.load(std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  return graph_.nodeCount();
}

std::size_t Engine::awakeNodeCount() {
  if (realtime_.load(std::memory_order_acquire)) return awakeCount_.load(std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  return graph_.awakeNodeCount();
}

void Engine::collectGarbage() { graph_.garbage().deleteAll(); }

void Engine::setRealtime(bool realtime) {
  std::lock_guard lock(mutex_);
  // Changes still queued are applied first, or later ones made directly would overtake them.
  if (!realtime) ring_.drain(graph_);
  realtime_.store(realtime, std::memory_order_release);
  collectGarbage();
}

}  // namespace kelvane::audio::detail
