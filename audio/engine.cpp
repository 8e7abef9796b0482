#include "audio/engine.h"

#include <xmmintrin.h>

namespace kelvane::audio::detail {

Engine::Engine(double sampleRate, render::RenderNode* destination, bool live)
    : sampleRate_(sampleRate),
      realtime_(false),
      graph_(sampleRate, destination, live),
      live_(live),
      blockRoom_(graph_.blockCapacity()),
      heapRoom_(graph_.heapCapacity()) {}

void Engine::makeRoom(std::size_t nodes, std::size_t scheduled) {
  nodesAdded_ += nodes;
  schedulesBound_ += scheduled;
  if (!live_) return;  // an offline graph grows as it needs: no thread of its own to keep from allocating
  // Every node the graph may hold could be awake at once, each with one block; every start and
  // stop not yet reached could sit in a heap.
  const std::uint64_t mayHold = nodesAdded_ + 1 - graph_.retiredNodes();
  const std::uint64_t mayBeScheduled = schedulesBound_ - graph_.heapPops();
  if (mayHold <= blockRoom_ && mayBeScheduled <= heapRoom_) return;
  auto* room = new render::Graph::Room;
  if (mayHold > blockRoom_) {
    room->slab = std::make_unique<render::SampleBlock[]>(render::Graph::kBlocksPerSlab);
    blockRoom_ += render::Graph::kBlocksPerSlab;
    room->freeBlocks.reserve(blockRoom_);
  }
  if (mayBeScheduled > heapRoom_) {
    heapRoom_ = 2 * static_cast<std::size_t>(mayBeScheduled);
    room->starts.reserve(heapRoom_);
    room->stops.reserve(heapRoom_);
  }
  submit([room](render::Graph& g) { g.adopt(room); });
  if (mayHold > blockRoom_) makeRoom(0, 0);  // more than one slab short
}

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
  blockRoom_ = graph_.blockCapacity();
  heapRoom_ = graph_.heapCapacity();
  if (!realtime) ring_.drain(graph_);
  realtime_.store(realtime, std::memory_order_release);
  collectGarbage();
}

}  // namespace kelvane::audio::detail
