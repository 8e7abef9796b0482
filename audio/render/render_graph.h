#pragma once
// The render side of one context: its nodes, who is awake, and the loop that renders a quantum.
//
// The awake nodes are kept in one packed walk, ordered by level (a node's level is above that of
// everything connected into it), so a quantum is two linear passes over it: back to front to find
// what is heard (a gain held at 0 hears nothing, so what feeds only it is skipped), front to back
// to render each heard node after everything it sums. A source that feeds one node only and can add
// into a sum (an oscillator) stays out of the walk: that node renders it, straight into its sum.
// Nodes that wake join a short list that the next walk merges in; nodes that sleep leave a hole that
// it closes.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/render/garbage_queue.h"
#include "audio/render/render_node.h"

namespace kelvane::audio::render {

class Graph {
 public:
  static constexpr std::size_t kBlocksPerSlab = 256;

  struct Scheduled {
    Frame frame;
    RenderNode* node;
    bool operator>(const Scheduled& o) const { return frame > o.frame; }
  };
  struct WalkEntry {
    RenderNode* node;     // null where a node left since the last walk
    std::uint32_t level;  // the node's level when it joined
    std::uint32_t order;  // among nodes that join together, the order they woke in
  };

  // Storage the control side makes for a live graph ahead of need, so that its render thread never
  // grows anything; it comes back as garbage holding what it replaced.
  struct Room final : Garbage {
    std::vector<std::unique_ptr<SampleBlock[]>> slabs;  // new slabs, with room for the graph's own too
    std::vector<float*> freeBlocks;                     // room for every block, new slabs included
    std::vector<WalkEntry> walk, walkSpare, joining;    // room for every block to be awake
    std::vector<Scheduled> starts, stops;               // more room for the heaps, or none
  };
  // More room for one node's awake inputs.
  struct InputRoom final : Garbage {
    explicit InputRoom(std::uint32_t entries) : storage(std::make_unique<RenderNode*[]>(entries)), capacity(entries) {}
    std::unique_ptr<RenderNode*[]> storage;
    std::uint32_t capacity;
  };

  // `deferFrees`: retired nodes go to `garbage` for the control thread to delete (live contexts);
  // otherwise they are deleted at once (offline contexts render under the control side's lock).
  Graph(double sampleRate, RenderNode* destination, bool deferFrees);
  ~Graph();
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // Graph changes, applied on the render side in the order the control side made them.
  void addNode(RenderNode* node);  // takes ownership
  void connect(RenderNode* from, RenderNode* to, Edge* edge);  // takes ownership of `edge`
  void start(RenderNode* source, double when);
  void stop(RenderNode* source, double when);
  void release(RenderNode* node);
  void retireLater(Garbage* item);  // anything else the render side is done with
  void adopt(Room* room);
  void adoptInputRoom(RenderNode* node, InputRoom* room);

  // Renders the next quantum into `out` (kRenderQuantumFrames samples).
  void renderQuantum(float* out);

  Frame nextFrame() const { return nextFrame_; }
  // The first frame at which anything can sound: the next one while a node other than the
  // destination is awake, else that of the earliest start queued; kNothingToSound when nothing is
  // left to sound at all.
  static constexpr Frame kNothingToSound = INT64_MAX;
  Frame quietUntil() const;
  // Moves the clock on to `frame`, a quantum boundary no later than quietUntil(), without
  // rendering the silence in between.
  void skipTo(Frame frame);
  double sampleRate() const { return sampleRate_; }
  std::size_t awakeNodeCount() const { return awakeCount_; }
  std::size_t nodeCount() const { return nodeCount_; }
  GarbageQueue& garbage() { return garbage_; }

  // For the control side's account of what a live graph may need: read from any thread.
  std::uint64_t nodesRetired() const { return nodesRetired_.load(std::memory_order_acquire); }
  std::uint64_t heapPops() const { return heapPops_.load(std::memory_order_acquire); }
  // What the graph holds room for; while no render thread runs.
  std::size_t blockCapacity() const { return blockSlabs_.size() * kBlocksPerSlab; }
  std::size_t heapCapacity() const { return std::min(starts_.capacity(), stops_.capacity()); }

 private:
  void walk(const Quantum& quantum);
  void render(RenderNode& node, const Quantum& quantum);
  const float* sumInputs(const RenderNode& node, const Quantum& quantum);
  void findSumTarget(RenderNode& source);
  void sortJoining();
  void rebuildWalk();
  void join(RenderNode& node);
  void leave(RenderNode& node);
  void raiseLevel(RenderNode& node, std::uint32_t level, std::size_t depth);
  void wake(RenderNode& node);
  void sleep(RenderNode& node);
  void finish(RenderNode& node);
  void queueCheck(RenderNode& node);
  void runChecks();
  void maybeRetire(RenderNode& node);
  bool heardByNothing(const RenderNode& node) const;
  void linkAwake(Edge& edge);
  void unlinkAwake(Edge& edge);
  void growInputs(RenderNode& node);
  void addSlab();
  float* takeBlock();
  void giveBlock(float* block);
  void pushHeap(std::vector<Scheduled>& heap, Frame frame, RenderNode* node);

  const double sampleRate_;
  RenderNode* const destination_;
  const bool deferFrees_;
  Frame nextFrame_ = 0;
  std::uint64_t quantumIndex_ = 0;
  std::size_t awakeCount_ = 0;
  std::size_t nodeCount_ = 0;
  std::vector<Scheduled> starts_, stops_;  // min-heaps by frame
  RenderNode* all_ = nullptr;
  RenderNode* checks_ = nullptr;  // nodes whose state may have to change after this quantum
  // The walk: awake nodes by level, with holes where nodes left; those that woke since the last
  // walk wait in `joining_`; `walkSpare_` receives the next walk.
  std::vector<WalkEntry> walk_, walkSpare_, joining_;
  bool reorder_ = false;  // a level changed under a node already in the walk
  std::vector<float*> freeBlocks_;
  std::vector<std::unique_ptr<SampleBlock[]>> blockSlabs_;
  alignas(64) float sum_[kRenderQuantumFrames];  // inputs summed for the node being rendered
  std::atomic<std::uint64_t> nodesRetired_{0};
  std::atomic<std::uint64_t> heapPops_{0};
  GarbageQueue garbage_;
};

}  // namespace kelvane::audio::render
