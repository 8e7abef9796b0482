#pragma once
// What every control-side object of one context shares: the render graph and the way changes
// reach it. While no render thread runs (offline, or a live context that is suspended), changes
// are applied at once under a lock (the renderer takes the same lock per quantum). While one runs,
// they travel through a lock-free ring that the render thread drains before each quantum. A live
// graph never frees on the render side: what it retires comes back here to be freed, whether or
// not a render thread runs at the moment.
#include <atomic>
#include <mutex>

#include "audio/render/command_ring.h"
#include "audio/render/render_graph.h"

namespace kelvane::audio {
// A live context renders on an output's thread; an offline one on the thread that asks.
enum class ContextKind { Live, Offline };
}  // namespace kelvane::audio

namespace kelvane::audio::detail {

class Engine {
 public:
  Engine(double sampleRate, render::RenderNode* destination, ContextKind kind);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Control thread: applies `change(graph)` on the render side, in call order.
  template <class F>
  void submit(const F& change) {
    if (renderThreadRunning_.load(std::memory_order_acquire)) {
      ring_.push(render::Command::make(change));
      collectGarbage();
    } else {
      std::lock_guard lock(mutex_);
      change(graph_);
      graph_.garbage().deleteAll();
    }
  }

  // Control thread, before posting a change that may need more room in a live graph (a node, a
  // start or stop, a connection into `to`): gives the graph the room first, through the same
  // ring, so that its render thread never grows anything. `posted` and `room` are the control
  // side's account of `to`: connections posted into it, and awake inputs it has room for. Offline
  // graphs grow in place as they render.
  void roomForNode();
  void roomForSchedules(std::size_t entries);
  void roomForInput(render::RenderNode* to, std::uint32_t& posted, std::uint32_t& room);

  // Render side: one quantum into `out`.
  void renderQuantum(float* out) noexcept;

  // Control thread: frees what the render thread has retired.
  void collectGarbage();

  // Switches between the lock (no render thread) and the ring (a render thread pulls quanta).
  // Only while no render thread runs.
  void setRenderThreadRunning(bool running);

  double sampleRate() const { return sampleRate_; }
  double currentTime() const {
    return static_cast<double>(renderedFrames_.load(std::memory_order_acquire)) / sampleRate_;
  }
  Frame renderedFrames() const { return renderedFrames_.load(std::memory_order_acquire); }
  // Graph::quietUntil and Graph::skipTo, for a context that renders on the thread that asks.
  Frame quietUntil();
  void skipTo(Frame frame);
  // As of the last rendered quantum while a render thread runs; exact otherwise.
  std::size_t renderNodeCount();
  std::size_t awakeNodeCount();
  // What the render side has done so far, read from any thread: for benchmarks that set a
  // quantum's cost against its work.
  struct Activity {
    std::uint64_t commands = 0;      // commands applied from the ring
    std::uint64_t heapPops = 0;      // starts and stops that came due
    std::uint64_t nodesRetired = 0;  // nodes handed back
  };
  Activity activity() const {
    return {ring_.applied(), graph_.heapPops(), graph_.nodesRetired()};
  }

 private:
  const double sampleRate_;
  std::mutex mutex_;
  std::atomic<bool> renderThreadRunning_{false};
  render::CommandRing ring_;
  render::Graph graph_;
  // Written by the render thread every quantum; the control side's account below is written at
  // every node it makes, so the two are kept on lines of their own.
  alignas(64) std::atomic<Frame> renderedFrames_{0};
  std::atomic<std::size_t> nodeCount_{0};
  std::atomic<std::size_t> awakeCount_{0};
  // The control side's account of a live graph: what it has posted, and the room it has given.
  alignas(64) const bool live_;
  std::uint64_t nodesPosted_ = 0;      // nodes added (the destination not counted)
  std::uint64_t schedulesPosted_ = 0;  // heap entries the posted starts and stops may push, at most
  std::size_t blockRoom_;              // blocks, so awake nodes, the graph has room for
  std::size_t heapRoom_;               // entries each heap holds without growing
};

}  // namespace kelvane::audio::detail
