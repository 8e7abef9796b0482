#include "audio/render/engine.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <memory>

namespace kelvane::audio::detail {

Engine::Engine(double sampleRate, render::RenderNode* destination, ContextKind kind)
    // Only a live context's changes travel through the ring; an offline one (a render may make
    // hundreds, one per group of notes) gets a token ring instead of 2 MiB.
    : sampleRate_(sampleRate),
      ring_(kind == ContextKind::Live ? std::size_t{1} << 15 : 1),
      graph_(sampleRate, destination, /*deferFrees=*/kind == ContextKind::Live),
      live_(kind == ContextKind::Live),
      blockRoom_(graph_.blockCapacity()),
      heapRoom_(graph_.heapCapacity()) {}

void Engine::roomForNode() {
  ++nodesPosted_;
  if (!live_) return;
  // Every node the graph may hold could be awake at once, each with one block.
  const std::uint64_t mayHold = 1 + nodesPosted_ - graph_.nodesRetired();
  if (mayHold <= blockRoom_) return;
  constexpr std::size_t kSlab = render::Graph::kBlocksPerSlab;
  const std::size_t wanted = std::max<std::size_t>(mayHold, 2 * blockRoom_);  // doubling: few handovers
  const std::size_t slabs = (wanted - blockRoom_ + kSlab - 1) / kSlab;
  const std::size_t blocks = blockRoom_ + slabs * kSlab;
  auto* room = new render::Graph::Room;
  room->slabs.reserve(blocks / kSlab);  // the graph's own slabs join these
  for (std::size_t s = 0; s < slabs; ++s) room->slabs.push_back(std::make_unique<render::SampleBlock[]>(kSlab));
  room->freeBlocks.reserve(blocks);
  room->walk.reserve(blocks);
  room->walkSpare.reserve(blocks);
  room->joining.reserve(blocks);
  submit([room](render::Graph& g) { g.adopt(room); });
  blockRoom_ = blocks;
}

void Engine::roomForSchedules(std::size_t entries) {
  schedulesPosted_ += entries;
  if (!live_) return;
  // Every entry posted and not yet popped could sit in one heap.
  const std::uint64_t mayBeQueued = schedulesPosted_ - graph_.heapPops();
  if (mayBeQueued <= heapRoom_) return;
  const std::size_t entriesRoom = 2 * static_cast<std::size_t>(mayBeQueued);
  auto* room = new render::Graph::Room;
  room->starts.reserve(entriesRoom);
  room->stops.reserve(entriesRoom);
  submit([room](render::Graph& g) { g.adopt(room); });
  heapRoom_ = entriesRoom;
}

void Engine::roomForInput(render::RenderNode* to, std::uint32_t& posted, std::uint32_t& room) {
  ++posted;
  if (!live_) return;
  // A node's awake inputs are among the connections into it that the graph still holds.
  const std::uint32_t mayHave = posted - to->inputsDropped();
  if (mayHave <= room) return;
  room = 2 * mayHave;
  auto* inputRoom = new render::Graph::InputRoom(room);  // the render side may free it once posted
  submit([to, inputRoom](render::Graph& g) { g.adoptInputRoom(to, inputRoom); });
}

namespace {
// Decaying envelopes and filter tails end in denormals, which are slow: flush them to zero.
void flushDenormals() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  _mm_setcsr(_mm_getcsr() | 0x8040);
#elif defined(__aarch64__)
  std::uint64_t fpcr;
  asm volatile("mrs %0, fpcr" : "=r"(fpcr));
  asm volatile("msr fpcr, %0" : : "r"(fpcr | (std::uint64_t{1} << 24)));  // FZ
#endif
}
}  // namespace

void Engine::renderQuantum(float* out) noexcept {
  flushDenormals();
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
