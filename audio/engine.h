#pragma once
// What every control-side object of one context shares: the render graph and the way changes
// reach it. Offline, changes are applied at once under a lock (the renderer takes the same lock
// per quantum). Live, they travel through a lock-free ring that the render thread drains before
// each quantum, and what the render thread retires comes back here to be freed.
#include <atomic>
#include <mutex>

#include "audio/command_ring.h"
#include "audio/render_graph.h"

namespace kelvane::audio::detail {

class Engine {
 public:
  Engine(double sampleRate, render::RenderNode* destination, bool realtime);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Control thread: applies `change(graph)` on the render side, in call order.
  template <class F>
  void submit(const F& change) {
    if (realtime_.load(std::memory_order_acquire)) {
      ring_.push(render::Command::make(change));
      collectGarbage();
    } else {
      std::lock_guard lock(mutex_);
      change(graph_);
      graph_.garbage().deleteAll();
    }
  }

  // Render side: one quantum into `out`.
  void renderQuantum(float* out) noexcept;

  // Control thread: frees what the render thread has retired.
  void collectGarbage();

  // Switch between the lock (no render thread) and the ring (a render thread pulls quanta).
  // Only while no render thread runs.
  void setRealtime(bool realtime);

  double sampleRate() const { return sampleRate_; }
  double currentTime() const {
    return static_cast<double>(renderedFrames_.load(std::memory_order_acquire)) / sampleRate_;
  }
  Frame renderedFrames() const { return renderedFrames_.load(std::memory_order_acquire); }
  // As of the last rendered quantum while a render thread runs; exact otherwise.
  std::size_t renderNodeCount();
  std::size_t awakeNodeCount();

 private:
  const double sampleRate_;
  std::mutex mutex_;
  std::atomic<bool> realtime_;
  render::CommandRing ring_;
  render::Graph graph_;
  std::atomic<Frame> renderedFrames_{0};
  std::atomic<std::size_t> nodeCount_{0};
  std::atomic<std::size_t> awakeCount_{0};
};

}  // namespace kelvane::audio::detail
