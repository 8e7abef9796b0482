#include "audio/render/engine.h"

#include <xmmintrin.h>

namespace kelvane::audio::detail {

Engine::Engine(double sampleRate, render::RenderNode* destination, ContextKind kind)
    // Only a live context's changes travel through the ring; an offline one (a render may make
    // hundreds, one per group of notes) gets a token ring instead of 2 MiB.
    : sampleRate_(sampleRate),
      ring_(kind == ContextKind::Live ? std::size_t{1} << 15 : 1),
      graph_(sampleRate, destination, /*deferFrees=*/kind == ContextKind::Live) {}

void Engine::renderQuantum(float* out) noexcept {
  // Decaying envelopes and filter tails end in denormals, which are slow on x86: flush them.
  _mm_setcsr(_mm_getcsr() | 0x8040);
  if (renderThreadRunning_.load(std::memory_order_acquire)) {
    ring_.drain(graph_);
    graph_.renderQuantum(out);
  } else {
    std::lock_guard lock(mutex_);
    graph_.renderQuantum(out);
  }
  nodeCount_.store(graph_.nodeCount(), std::memory_order_relaxed);
  awakeCount_.store(graph_.awakeNodeCount(), std::memory_order_relaxed);
  renderedFrames_.store(graph_.nextFrame(), std::memory_order_release);
}

std::size_t Engine::renderNodeCount() {
  if (renderThreadRunning_.load(std::memory_order_acquire)) return nodeCount_.load(std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  return graph_.nodeCount();
}

std::size_t Engine::awakeNodeCount() {
  if (renderThreadRunning_.load(std::memory_order_acquire)) return awakeCount_.load(std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  return graph_.awakeNodeCount();
}

Frame Engine::quietUntil() {
  std::lock_guard lock(mutex_);
  return graph_.quietUntil();
}

void Engine::skipTo(Frame frame) {
  std::lock_guard lock(mutex_);
  graph_.skipTo(frame);
  renderedFrames_.store(graph_.nextFrame(), std::memory_order_release);
}

void Engine::collectGarbage() { graph_.garbage().deleteAll(); }

void Engine::setRenderThreadRunning(bool running) {
  std::lock_guard lock(mutex_);
  if (!running) ring_.drain(graph_);
  renderThreadRunning_.store(running, std::memory_order_release);
  collectGarbage();
}

}  // namespace kelvane::audio::detail
