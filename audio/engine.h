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
  // A `live` engine's graph defers every free to the control thread and is given room ahead of
  // need (makeRoom), so that a render thread never allocates or frees. Every engine starts
  // without a render thread (setRealtime).
  Engine(double sampleRate, render::RenderNode* destination, bool live);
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

  // Control thread, before submitting what adds `nodes` nodes to the graph or schedules
  // `scheduled` starts or stops: makes sure a live graph has room for them, so its render thread
  // never has to grow its storage.
  void makeRoom(std::size_t nodes, std::size_t scheduled);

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
  // Control side's account of a live graph: what it was given, and upper bounds of what it holds.
  const bool live_;
  std::uint64_t nodesAdded_ = 0;      // nodes ever added (the destination not counted)
  std::uint64_t schedulesBound_ = 0;  // heap entries ever pushed, at most
  std::size_t blockRoom_ = 0;         // blocks the graph owns
  std::size_t heapRoom_ = 0;          // entries each heap holds without growing
};

}  // namespace kelvane::audio::detail
