#include "audio/render/render_graph.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>

namespace kelvane::audio::render {

namespace {
constexpr std::size_t kBlocksPerSlab = 256;
constexpr int kMaxSumDepth = 64;
}  // namespace

RenderNode::~RenderNode() {
  for (Edge* e = outputs_; e;) {
    Edge* next = e->nextOut;
    delete e;
    e = next;
  }
}

Graph::Graph(double sampleRate, RenderNode* destination, bool deferFrees)
    : sampleRate_(sampleRate), destination_(destination), deferFrees_(deferFrees) {
  // A live graph must not grow its pool on the render thread: give it room for 4096 awake nodes
  // (2 MiB) from the start, and the free list room for four times that. An offline graph grows as
  // it needs (a render may make hundreds of small graphs, one per group of notes).
  if (deferFrees) {
    starts_.reserve(8192);
    stops_.reserve(8192);
  }
  const int slabs = deferFrees ? 16 : 1;
  freeBlocks_.reserve(4 * static_cast<std::size_t>(slabs) * kBlocksPerSlab);
  for (int i = 0; i < slabs; ++i) {
    auto slab = std::make_unique<SampleBlock[]>(kBlocksPerSlab);
    for (std::size_t b = 0; b < kBlocksPerSlab; ++b) freeBlocks_.push_back(slab[b]);
    blockSlabs_.push_back(std::move(slab));
  }
  for (int i = 0; i < kMaxSumDepth; ++i) sumBlocks_.push_back(std::make_unique<float[]>(kRenderQuantumFrames));
  addNode(destination);
  destination->released_ = false;
  wake(*destination);
}

Graph::~Graph() {
  // No control-side node is left by now: whatever is still here belongs to the graph alone.
  garbage_.deleteAll();
  while (all_) {
    RenderNode* next = all_->allNext_;
    delete all_;
    all_ = next;
  }
}

void Graph::addNode(RenderNode* node) {
  ++nodeCount_;
  node->allNext_ = all_;
  if (all_) all_->allPrev_ = node;
  all_ = node;
  if (node->processesWithoutInput_) wake(*node);
}

void Graph::linkAwake(Edge& edge) {
  if (edge.linked) return;
  RenderNode& to = *edge.to;
  edge.prevAwake = nullptr;
  edge.nextAwake = to.awakeInputs_;
  if (to.awakeInputs_) to.awakeInputs_->prevAwake = &edge;
  to.awakeInputs_ = &edge;
  edge.linked = true;
}

void Graph::unlinkAwake(Edge& edge) {
  if (!edge.linked) return;
  RenderNode& to = *edge.to;
  if (edge.prevAwake) edge.prevAwake->nextAwake = edge.nextAwake;
  else to.awakeInputs_ = edge.nextAwake;
  if (edge.nextAwake) edge.nextAwake->prevAwake = edge.prevAwake;
  edge.prevAwake = edge.nextAwake = nullptr;
  edge.linked = false;
}

float* Graph::takeBlock() {
  if (freeBlocks_.empty()) {
    // Only a graph larger than any seen so far gets here; the pool keeps what it grows.
    auto slab = std::make_unique<SampleBlock[]>(kBlocksPerSlab);
    for (std::size_t b = 0; b < kBlocksPerSlab; ++b) freeBlocks_.push_back(slab[b]);
    blockSlabs_.push_back(std::move(slab));
  }
  float* block = freeBlocks_.back();
  freeBlocks_.pop_back();
  return block;
}

void Graph::giveBlock(float* block) { freeBlocks_.push_back(block); }

void Graph::pushHeap(std::vector<Scheduled>& heap, Frame frame, RenderNode* node) {
  heap.push_back({frame, node});
  std::push_heap(heap.begin(), heap.end(), std::greater<>{});
  ++node->heapEntries_;
}

void Graph::wake(RenderNode& node) {
  if (node.awake_ || node.finished_) return;
  node.awake_ = true;
  node.output_ = takeBlock();
  node.outputAudible_ = false;
  ++awakeCount_;
  if (node.isSource_ && node.stopFrame_ != INT64_MAX) pushHeap(stops_, node.stopFrame_, &node);
  for (Edge* e = node.outputs_; e; e = e->nextOut) {
    if (!e->to) continue;
    linkAwake(*e);
    wake(*e->to);
  }
}

void Graph::sleep(RenderNode& node) {
  if (!node.awake_) return;
  node.awake_ = false;
  giveBlock(node.output_);
  node.output_ = nullptr;
  --awakeCount_;
  for (Edge* e = node.outputs_; e; e = e->nextOut) {
    if (!e->to) continue;
    unlinkAwake(*e);
    queueCheck(*e->to);
  }
}

void Graph::finish(RenderNode& node) {
  if (node.finished_) return;
  sleep(node);
  node.finished_ = true;
  for (Edge* e = node.outputs_; e; e = e->nextOut) {
    if (!e->to) continue;
    --e->to->liveInputs_;
    queueCheck(*e->to);
  }
  // What fed this node may now be heard by nothing.
  for (Edge* e = node.inputs_; e; e = e->nextIn) queueCheck(*e->from);
  queueCheck(node);
}

bool Graph::heardByNothing(const RenderNode& node) const {
  if (&node == destination_) return false;
  for (const Edge* e = node.outputs_; e; e = e->nextOut)
    if (e->to && !e->to->finished_) return false;
  return true;
}

void Graph::queueCheck(RenderNode& node) {
  if (node.queuedForCheck_) return;
  node.queuedForCheck_ = true;
  node.nextCheck_ = checks_;
  checks_ = &node;
}

void Graph::maybeRetire(RenderNode& node) {
  // A node that finished before its inputs (heard by nothing) waits for them: they still point at it.
  if (!node.released_ || !node.finished_ || node.awake_ || node.heapEntries_ > 0 ||
      node.queuedForCheck_ || node.liveInputs_ > 0)
    return;
  // Connections in both directions lose this node: those it fed forget it as an input, and the
  // finished nodes that fed it forget it as a consumer.
  for (Edge* e = node.outputs_; e; e = e->nextOut) {
    if (!e->to) continue;
    if (e->prevIn) e->prevIn->nextIn = e->nextIn;
    else e->to->inputs_ = e->nextIn;
    if (e->nextIn) e->nextIn->prevIn = e->prevIn;
  }
  for (Edge* e = node.inputs_; e; e = e->nextIn) e->to = nullptr;
  node.inputs_ = nullptr;
  --nodeCount_;
  if (node.allPrev_) node.allPrev_->allNext_ = node.allNext_;
  else all_ = node.allNext_;
  if (node.allNext_) node.allNext_->allPrev_ = node.allPrev_;
  if (deferFrees_) garbage_.push(&node);
  else delete &node;
}

void Graph::runChecks() {
  while (checks_) {
    RenderNode& node = *checks_;
    checks_ = node.nextCheck_;
    node.queuedForCheck_ = false;
    if (&node == destination_) continue;
    if (node.isSource_) {
      if (node.awake_ && node.hasEnded()) finish(node);
      if (node.released_ && !node.startRequested_) finish(node);
    } else {
      const bool held = node.processesWithoutInput_ && (!node.released_ || node.liveInputs_ > 0);
      if (node.awake_ && !node.awakeInputs_ && !held && !node.ringsWithoutInput()) sleep(node);
      if (!node.awake_ && node.liveInputs_ == 0 && node.released_) finish(node);
      if (node.released_ && node.silentForGood()) finish(node);
    }
    if (node.released_ && heardByNothing(node)) finish(node);
    maybeRetire(node);
  }
}

void Graph::connect(RenderNode* from, RenderNode* to, Edge* edge) {
  edge->from = from;
  edge->to = to;
  edge->nextOut = from->outputs_;
  from->outputs_ = edge;
  edge->prevIn = nullptr;
  edge->nextIn = to->inputs_;
  if (to->inputs_) to->inputs_->prevIn = edge;
  to->inputs_ = edge;
  if (from->finished_) return;  // can never sound into it
  ++to->liveInputs_;
  if (from->awake_) {
    linkAwake(*edge);
    wake(*to);
  }
}

void Graph::start(RenderNode* source, double when) {
  Frame frame = frameAtOrAfter(when, sampleRate_);
  double time = when;
  if (frame < nextFrame_) {  // already past: starts at once
    frame = nextFrame_;
    time = static_cast<double>(nextFrame_) / sampleRate_;
  }
  source->startRequested_ = true;
  source->startFrame_ = frame;
  source->startTime_ = time;
  pushHeap(starts_, frame, source);
}

void Graph::stop(RenderNode* source, double when) {
  if (source->finished_) return;
  source->stopFrame_ = std::max(frameAtOrAfter(when, sampleRate_), nextFrame_);
  if (source->awake_) pushHeap(stops_, source->stopFrame_, source);
}

void Graph::release(RenderNode* node) {
  node->released_ = true;
  queueCheck(*node);
  runChecks();
}

void Graph::retireLater(Garbage* item) {
  if (deferFrees_) garbage_.push(item);
  else delete item;
}

const float* Graph::pull(RenderNode& node, const Quantum& quantum, int depth) {
  if (node.renderedQuantum_ == quantum.index) return node.outputAudible_ ? node.output_ : nullptr;
  node.renderedQuantum_ = quantum.index;

  const float* input = nullptr;
  float* sum = nullptr;
  Edge* inputs = node.awakeInputs_ && node.wantsInput(quantum) ? node.awakeInputs_ : nullptr;
  for (Edge* e = inputs; e; e = e->nextAwake) {
    const float* in = pull(*e->from, quantum, depth + 1);
    if (!in) continue;
    if (!input) {
      input = in;
    } else {
      if (!sum) {
        sum = sumBlocks_[static_cast<std::size_t>(std::min(depth, kMaxSumDepth - 1))].get();
        std::memcpy(sum, input, sizeof(SampleBlock));
        input = sum;
      }
      for (std::size_t i = 0; i < kRenderQuantumFrames; ++i) sum[i] += in[i];
    }
  }
  node.outputAudible_ = node.process(quantum, input, node.output_);
  if (node.isSource_ ? node.hasEnded()
                     : (!node.awakeInputs_ && !node.ringsWithoutInput()) ||
                           (!node.outputAudible_ && node.released_ && node.silentForGood()))
    queueCheck(node);
  return node.outputAudible_ ? node.output_ : nullptr;
}

void Graph::renderQuantum(float* out) {
  const Quantum quantum{nextFrame_, sampleRate_, ++quantumIndex_};
  const Frame end = nextFrame_ + static_cast<Frame>(kRenderQuantumFrames);

  while (!starts_.empty() && starts_.front().frame < end) {
    std::pop_heap(starts_.begin(), starts_.end(), std::greater<>{});
    const Scheduled s = starts_.back();
    starts_.pop_back();
    RenderNode& node = *s.node;
    --node.heapEntries_;
    if (!node.finished_ && !node.awake_ && node.startFrame_ == s.frame) {
      if (node.stopFrame_ <= node.startFrame_) finish(node);
      else wake(node);
    }
    queueCheck(node);
  }
  runChecks();

  const float* mix = pull(*destination_, quantum, 0);
  if (mix) std::memcpy(out, mix, sizeof(SampleBlock));
  else std::memset(out, 0, sizeof(SampleBlock));

  while (!stops_.empty() && stops_.front().frame <= end) {
    std::pop_heap(stops_.begin(), stops_.end(), std::greater<>{});
    const Scheduled s = stops_.back();
    stops_.pop_back();
    RenderNode& node = *s.node;
    --node.heapEntries_;
    if (node.stopFrame_ == s.frame) finish(node);
    queueCheck(node);
  }
  runChecks();
  nextFrame_ = end;
}

Frame Graph::quietUntil() const {
  if (awakeCount_ > 1 || checks_) return nextFrame_;  // the destination is always awake
  return starts_.empty() ? kNothingToSound : std::max(nextFrame_, starts_.front().frame);
}

void Graph::skipTo(Frame frame) {
  assert(frame % static_cast<Frame>(kRenderQuantumFrames) == 0 && frame >= nextFrame_ && frame <= quietUntil());
  nextFrame_ = frame;
}

}  // namespace kelvane::audio::render
