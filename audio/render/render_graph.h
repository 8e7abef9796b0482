#pragma once
// The render side of one context: its nodes, who is awake, and the loop that renders a quantum.
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/render/garbage_queue.h"
#include "audio/render/render_node.h"

namespace kelvane::audio::render {

class Graph {
 public:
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

 private:
  struct Scheduled {
    Frame frame;
    RenderNode* node;
    bool operator>(const Scheduled& o) const { return frame > o.frame; }
  };

  const float* pull(RenderNode& node, const Quantum& quantum, int depth);
  void wake(RenderNode& node);
  void sleep(RenderNode& node);
  void finish(RenderNode& node);
  void queueCheck(RenderNode& node);
  void runChecks();
  void maybeRetire(RenderNode& node);
  bool heardByNothing(const RenderNode& node) const;
  void linkAwake(Edge& edge);
  void unlinkAwake(Edge& edge);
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
  RenderNode* checks_ = nullptr;           // nodes whose state may have to change after this quantum
  std::vector<float*> freeBlocks_;
  std::vector<std::unique_ptr<SampleBlock[]>> blockSlabs_;
  std::vector<std::unique_ptr<float[]>> sumBlocks_;  // scratch for summing inputs, one per depth
  GarbageQueue garbage_;
};

}  // namespace kelvane::audio::render
