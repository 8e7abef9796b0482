#pragma once
// The render-side half of every node. Only the render thread touches these once a context renders
// on its own thread; the control-side node objects reach them through commands.
//
// A node is processed only while it is awake: a source from its start frame until it stops, any
// other node while an awake node feeds it or its own tail still rings. A node that the control
// side has released and that can never sound again is retired and handed back for deletion.
// "Never again" is seen from both ends: a node whose sources have all finished, and a node that
// can no longer be heard because everything it feeds has finished (a gain held at exactly 0 for
// good finishes at once, and takes the notes that fed only it along).
#include <atomic>
#include <cstdint>

#include "audio/render/garbage_queue.h"
#include "audio/render/render_quantum.h"

namespace kelvane::audio::render {

class Graph;
class RenderNode;

using SampleBlock = float[kRenderQuantumFrames];

// One connection. Owned by its source node (`from`); linked into the consumer's list of inputs for
// as long as both exist, and into its array of awake inputs while `from` is awake.
struct Edge {
  RenderNode* from = nullptr;
  RenderNode* to = nullptr;  // null once the consumer has been retired
  Edge* nextOut = nullptr;
  Edge* prevIn = nullptr;
  Edge* nextIn = nullptr;
  bool linked = false;  // `from` is among `to`'s awake inputs
};

struct Quantum {
  Frame firstFrame = 0;
  double sampleRate = 0;
  std::uint64_t index = 0;
  double timeOf(Frame f) const { return static_cast<double>(f) / sampleRate; }
};

// Aligned to a cache line, so that what the walk reads of every node (after the vtable pointer) is
// one line, and the lines a node's own rendering reads are known.
class alignas(64) RenderNode : public Garbage {
 public:
  ~RenderNode() override;

  // `input` is the sum of the awake inputs, or nullptr when there are none (silence).
  // Returns false when `output` is all zeros and need not be read.
  virtual bool process(const Quantum& quantum, const float* input, float* output) = 0;
  // Asked before the inputs are rendered: false when the node will not use them this quantum (a gain
  // held at 0), so whatever feeds only it is not rendered. Sources then catch up when next rendered.
  virtual bool wantsInput(const Quantum&) { return true; }
  // Whether the node still produces sound with no input (a filter's or compressor's tail).
  virtual bool ringsWithoutInput() const { return false; }
  // Whether a source has played to its natural end (a buffer without loop). Asked of every source
  // each quantum: a flag, not a call.
  bool hasEnded() const { return ended_; }
  // Whether the output stays silent whatever comes in, as long as the control side changes
  // nothing (a gain at exactly 0 with no event ahead). Asked only of released nodes.
  virtual bool silentForGood() const { return false; }
  // For sources that add into a sum (addsIntoSum()): the output process() would write, added into
  // `sum` (sum[i] = sum[i] + output[i]), leaving it as it was where the output would be silent.
  // Returns false when it added nothing.
  virtual bool processAdding(const Quantum&, float* /*sum*/) { return false; }
  // Asks for what the node's first quantum after waking reads beyond its own fields (its parameters'
  // events, last touched when they were scheduled).
  virtual void prefetchOnWake() const {}

  // Control side: connections into this node that the graph has dropped so far.
  std::uint32_t inputsDropped() const { return inputsDropped_.load(std::memory_order_acquire); }
  // Room for this many awake inputs inside the node (most nodes have one input, sources none); more
  // come from storage the control side gives (Graph::adoptInputRoom), or, in a graph rendered
  // without a render thread, grown in place.
  static constexpr std::uint32_t kInlineInputs = 1;

 protected:
  explicit RenderNode(bool isSource) : isSource_(isSource) {}
  // For nodes whose state evolves even through silence (a compressor's detector): processed from
  // the moment they are added until they are released and can no longer sound.
  void processWithoutInput() { processesWithoutInput_ = true; }
  // For sources with processAdding(): one that feeds a single node is rendered when that node sums
  // its inputs, straight into the sum, instead of into a block of its own.
  void addsIntoSum() { addsIntoSum_ = true; }

 private:
  friend class Graph;

  // What the graph's walk reads of every node each quantum: the first cache line, with the vtable
  // pointer and Garbage's link.
  RenderNode** awakeInputs_ = inlineInputs_;  // feeding nodes that are awake, the last linked last
  std::uint64_t neededQuantum_ = 0;  // the last quantum whose output something heard
  float* output_ = nullptr;          // a pooled block while awake
  std::uint32_t awakeInputCount_ = 0;
  std::uint32_t walkSlot_ = 0;  // where it sits in the walk while awake (see Graph)
  bool outputAudible_ = false;  // as process() said this quantum: false when the output is silence
  bool inputsWanted_ = false;   // this quantum, as wantsInput() said
  const bool isSource_;
  bool released_ = false;
  bool sumsIntoConsumer_ = false;  // the one node it feeds renders it into its sum (addsIntoSum())

 protected:
  bool ended_ = false;  // set by a source that has played to its natural end (hasEnded())

 private:
  RenderNode* inlineInputs_[kInlineInputs] = {};

  // The rest changes only as nodes wake, sleep, connect and retire.
  std::uint32_t awakeInputRoom_ = kInlineInputs;
  std::uint32_t level_ = 0;  // longer than any chain of connections into it: the walk's order
  int liveInputs_ = 0;       // inputs that may still sound
  int heapEntries_ = 0;      // entries naming this node in the start and stop heaps
  // Connections into this node that its graph has dropped (their source retired): the control side
  // reads it to bound how many inputs the node may have.
  std::atomic<std::uint32_t> inputsDropped_{0};
  bool processesWithoutInput_ = false;
  bool addsIntoSum_ = false;
  bool awake_ = false;
  bool inWalk_ = false;  // awake and in the walk (not when rendered by its consumer)
  bool finished_ = false;
  bool queuedForCheck_ = false;
  Edge* outputs_ = nullptr;
  Edge* inputs_ = nullptr;  // every connection into this node, awake or not
  RenderNode* nextCheck_ = nullptr;
  RenderNode* allPrev_ = nullptr;  // every node the graph owns, for deleting what is left at the end
  RenderNode* allNext_ = nullptr;

 protected:
  // Source timing, in frames; set by the graph from start() and stop(). Last, next to the fields a
  // source reads first.
  bool startRequested_ = false;
  double startTime_ = 0;  // the effective start time (a start already past counts from when it took effect)
  Frame startFrame_ = 0;
  Frame stopFrame_ = INT64_MAX;
};

}  // namespace kelvane::audio::render
