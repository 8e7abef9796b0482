#include "audio/render/render_graph.h"

#include "audio/dsp/dsp_kernels.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>

namespace kelvane::audio::render {

namespace {
// A node's walkSlot_ with this bit set indexes `joining_`; without it, `walk_`.
constexpr std::uint32_t kJoining = 1u << 31;

// How far ahead the walk asks for the nodes it is about to reach: their loads then overlap the
// rendering of the nodes before them instead of stalling it.
constexpr std::size_t kLookAhead = 4;
// Inlined by force: left a function of its own, the compiler finds it has no effect (a prefetch
// changes nothing it can see) and drops every call.
[[gnu::always_inline]] inline void prefetchState(const RenderNode* node) {
  if (!node) return;
  const char* p = reinterpret_cast<const char*>(node);
  for (int line = 0; line < 4; ++line) __builtin_prefetch(p + 64 * line);
}

// How many connections along from each starting source the nodes its wake reaches are asked for.
constexpr int kWakeHops = 2;

bool walksBefore(const Graph::WalkEntry& a, const Graph::WalkEntry& b) {
  return a.level != b.level ? a.level < b.level : a.order < b.order;
}
}  // namespace

RenderNode::~RenderNode() {
  for (Edge* e = outputs_; e;) {
    Edge* next = e->nextOut;
    delete e;
    e = next;
  }
  if (awakeInputs_ != inlineInputs_) delete[] awakeInputs_;
}

Graph::Graph(double sampleRate, RenderNode* destination, bool deferFrees)
    : sampleRate_(sampleRate), destination_(destination), deferFrees_(deferFrees) {
  // A live graph must not grow on the render thread: it starts with room for 4096 awake nodes
  // (2 MiB), and its control side gives it more before it can need it (Engine). An offline graph
  // grows as it needs (a render may make hundreds of small graphs, one per group of notes).
  if (deferFrees) {
    starts_.reserve(8192);
    stops_.reserve(8192);
  }
  const int slabs = deferFrees ? 16 : 1;
  const std::size_t blocks = static_cast<std::size_t>(slabs) * kBlocksPerSlab;
  freeBlocks_.reserve(blocks);
  walk_.reserve(blocks);
  walkSpare_.reserve(blocks);
  joining_.reserve(blocks);
  for (int i = 0; i < slabs; ++i) addSlab();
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

// The awake inputs keep the order they were linked in; the walk sums them last linked first.
void Graph::linkAwake(Edge& edge) {
  if (edge.linked) return;
  RenderNode& to = *edge.to;
  if (to.awakeInputCount_ == to.awakeInputRoom_) growInputs(to);
  to.awakeInputs_[to.awakeInputCount_++] = edge.from;
  edge.linked = true;
}

void Graph::unlinkAwake(Edge& edge) {
  if (!edge.linked) return;
  RenderNode& to = *edge.to;
  RenderNode** first = to.awakeInputs_;
  RenderNode** last = first + to.awakeInputCount_;
  RenderNode** at = std::find(first, last, edge.from);
  std::copy(at + 1, last, at);
  --to.awakeInputCount_;
  edge.linked = false;
}

void Graph::growInputs(RenderNode& node) {
  // Only a graph rendered without a render thread gets here: a live one is given room ahead
  // (adoptInputRoom). Growing in place allocates and frees.
  const std::uint32_t capacity = std::max(2 * node.awakeInputRoom_, 8u);
  auto* storage = new RenderNode*[capacity];
  std::copy(node.awakeInputs_, node.awakeInputs_ + node.awakeInputCount_, storage);
  if (node.awakeInputs_ != node.inlineInputs_) delete[] node.awakeInputs_;
  node.awakeInputs_ = storage;
  node.awakeInputRoom_ = capacity;
}

void Graph::adoptInputRoom(RenderNode* node, InputRoom* room) {
  if (room->capacity > node->awakeInputRoom_) {
    RenderNode** storage = room->storage.release();
    std::copy(node->awakeInputs_, node->awakeInputs_ + node->awakeInputCount_, storage);
    // The room takes the storage it replaces back to be freed, unless that was inside the node.
    if (node->awakeInputs_ != node->inlineInputs_) room->storage.reset(node->awakeInputs_);
    node->awakeInputs_ = storage;
    node->awakeInputRoom_ = room->capacity;
  }
  retireLater(room);
}

void Graph::addSlab() {
  // A live graph's blocks are written here, on the control side, so that the render thread never
  // meets a page not yet mapped. An offline graph's are left as they come: a block is written
  // before it is read (blocks go from node to node without being cleared in any case), and a
  // render of many small graphs would otherwise clear 128 KiB for each.
  auto slab = deferFrees_ ? std::make_unique<SampleBlock[]>(kBlocksPerSlab)
                          : std::make_unique_for_overwrite<SampleBlock[]>(kBlocksPerSlab);
  for (std::size_t b = 0; b < kBlocksPerSlab; ++b) freeBlocks_.push_back(slab[b]);
  blockSlabs_.push_back(std::move(slab));
}

float* Graph::takeBlock() {
  // Only a graph without a render thread, larger than any seen so far, gets here (a live one is
  // given room ahead, see Engine); the pool keeps what it grows.
  if (freeBlocks_.empty()) addSlab();
  float* block = freeBlocks_.back();
  freeBlocks_.pop_back();
  return block;
}

void Graph::giveBlock(float* block) { freeBlocks_.push_back(block); }

void Graph::adopt(Room* room) {
  // Nothing here allocates: the control side reserved every vector filled.
  if (!room->slabs.empty()) {
    const std::size_t added = room->slabs.size();
    for (auto& slab : blockSlabs_) room->slabs.push_back(std::move(slab));
    blockSlabs_.swap(room->slabs);
    room->freeBlocks.assign(freeBlocks_.begin(), freeBlocks_.end());
    for (std::size_t s = 0; s < added; ++s)
      for (std::size_t b = 0; b < kBlocksPerSlab; ++b) room->freeBlocks.push_back(blockSlabs_[s][b]);
    freeBlocks_.swap(room->freeBlocks);
    room->walk.assign(walk_.begin(), walk_.end());
    walk_.swap(room->walk);
    walkSpare_.swap(room->walkSpare);
    room->joining.assign(joining_.begin(), joining_.end());
    joining_.swap(room->joining);
  }
  if (room->starts.capacity() > starts_.capacity()) {
    room->starts.assign(starts_.begin(), starts_.end());
    starts_.swap(room->starts);
  }
  if (room->stops.capacity() > stops_.capacity()) {
    room->stops.assign(stops_.begin(), stops_.end());
    stops_.swap(room->stops);
  }
  retireLater(room);
}

void Graph::pushHeap(std::vector<Scheduled>& heap, Frame frame, RenderNode* node) {
  heap.push_back({frame, node});
  std::push_heap(heap.begin(), heap.end(), std::greater<>{});
  ++node->heapEntries_;
}

void Graph::join(RenderNode& node) {
  if (joining_.size() == joining_.capacity()) {
    // Nodes that woke and slept again since the last walk left holes: close them first.
    std::size_t kept = 0;
    for (WalkEntry e : joining_)
      if (e.node) {
        e.order = static_cast<std::uint32_t>(kept);
        e.node->walkSlot_ = kJoining | e.order;
        joining_[kept++] = e;
      }
    joining_.resize(kept);
  }
  node.walkSlot_ = kJoining | static_cast<std::uint32_t>(joining_.size());
  joining_.push_back({&node, 0, static_cast<std::uint32_t>(joining_.size())});
  node.inWalk_ = true;
}

void Graph::leave(RenderNode& node) {
  if (!node.inWalk_) return;
  node.inWalk_ = false;
  if (node.walkSlot_ & kJoining) joining_[node.walkSlot_ & ~kJoining].node = nullptr;
  else walk_[node.walkSlot_].node = nullptr;
}

void Graph::raiseLevel(RenderNode& node, std::uint32_t level, std::size_t depth) {
  // A chain longer than the graph has nodes runs round a cycle, whose order cannot be kept anyway;
  // none is built thousands of nodes long, so the stack stays short there too.
  constexpr std::size_t kLongestChain = 4096;
  if (node.level_ >= level || depth > std::min(nodeCount_, kLongestChain)) return;
  node.level_ = level;
  if (node.inWalk_ && !(node.walkSlot_ & kJoining)) reorder_ = true;
  for (Edge* e = node.outputs_; e; e = e->nextOut)
    if (e->to) raiseLevel(*e->to, level + 1, depth + 1);
}

void Graph::wake(RenderNode& node) {
  if (node.awake_ || node.finished_) return;
  node.awake_ = true;
  node.output_ = takeBlock();
  node.outputAudible_ = false;
  ++awakeCount_;
  if (!node.sumsIntoConsumer_) join(node);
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
  leave(node);
  giveBlock(node.output_);
  node.output_ = nullptr;
  node.outputAudible_ = false;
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
    e->to->inputsDropped_.fetch_add(1, std::memory_order_release);
  }
  for (Edge* e = node.inputs_; e; e = e->nextIn) {
    e->to = nullptr;
    findSumTarget(*e->from);
  }
  node.inputs_ = nullptr;
  --nodeCount_;
  nodesRetired_.fetch_add(1, std::memory_order_release);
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
      if (node.awake_ && node.awakeInputCount_ == 0 && !held && !node.ringsWithoutInput()) sleep(node);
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
  findSumTarget(*from);
  if (from->finished_) return;  // can never sound into it
  ++to->liveInputs_;
  raiseLevel(*to, from->level_ + 1, 0);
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

void Graph::sortJoining() {
  std::size_t kept = 0;
  for (WalkEntry e : joining_)
    if (e.node) {
      e.level = e.node->level_;
      joining_[kept++] = e;
    }
  joining_.resize(kept);
  std::sort(joining_.begin(), joining_.end(), walksBefore);
}

void Graph::rebuildWalk() {
  // Some level rose under a node already in the walk: sort the whole walk again.
  walkSpare_.clear();
  for (const auto* list : {&walk_, &joining_})
    for (const WalkEntry& e : *list)
      if (e.node) walkSpare_.push_back({e.node, e.node->level_, static_cast<std::uint32_t>(walkSpare_.size())});
  std::sort(walkSpare_.begin(), walkSpare_.end(), walksBefore);
  walk_.swap(walkSpare_);
  joining_.clear();
  reorder_ = false;
}

void Graph::findSumTarget(RenderNode& source) {
  RenderNode* only = nullptr;
  if (source.addsIntoSum_) {
    for (const Edge* e = source.outputs_; e; e = e->nextOut) {
      if (!e->to) continue;
      if (only) {  // a second connection, even into the same node: it needs a block to be read twice
        only = nullptr;
        break;
      }
      only = e->to;
    }
  }
  source.sumsIntoConsumer_ = only != nullptr;
  // An awake source changes places: into the walk, or out of it to be rendered by its consumer.
  if (!source.awake_) return;
  if (only) leave(source);
  else if (!source.inWalk_) join(source);
}

const float* Graph::sumInputs(const RenderNode& node, const Quantum& quantum) {
  // Summed last linked first, each sample added left to right: a + b + c + ..., whatever the batch.
  // The inputs' blocks are looked up a batch at a time, so their loads overlap. A source that feeds
  // only this node is rendered here, in its place in that order, straight into the sum.
  constexpr std::uint32_t kBatch = 8;
  const float* batch[kBatch];
  std::uint32_t n = 0;
  const float* input = nullptr;  // the sum so far: one input's own block, or sum_
  auto addBatch = [&] {
    if (n == 0) return;
    if (!input) {
      input = batch[0];
      if (n == 1) {  // one input so far: read in place
        n = 0;
        return;
      }
      sumSamples(batch[0], batch + 1, n - 1, sum_, kRenderQuantumFrames);
    } else {
      sumSamples(input, batch, n, sum_, kRenderQuantumFrames);
    }
    input = sum_;
    n = 0;
  };
  // The sources rendered here are not in the walk, which would have asked for their state ahead:
  // ask for it now, all together.
  constexpr std::uint32_t kPrefetchedInputs = 16;
  if (node.awakeInputCount_ <= kPrefetchedInputs)
    for (std::uint32_t k = node.awakeInputCount_; k > 0; --k) prefetchState(node.awakeInputs_[k - 1]);
  for (std::uint32_t k = node.awakeInputCount_; k > 0; --k) {
    RenderNode& in = *node.awakeInputs_[k - 1];
    if (!in.sumsIntoConsumer_) {  // an awake input that sums into a node sums into this one
      if (in.outputAudible_) {
        batch[n++] = in.output_;
        if (n == kBatch) addBatch();
      }
      continue;
    }
    addBatch();
    if (!input) {
      if (in.process(quantum, nullptr, sum_)) input = sum_;
    } else {
      if (input != sum_) sumSamples(input, nullptr, 0, sum_, kRenderQuantumFrames);
      input = sum_;
      in.processAdding(quantum, sum_);
    }
    in.outputAudible_ = false;  // its own block holds nothing
    if (in.hasEnded()) queueCheck(in);
  }
  addBatch();
  return input;
}

void Graph::render(RenderNode& node, const Quantum& quantum) {
  const float* input = node.inputsWanted_ ? sumInputs(node, quantum) : nullptr;
  const bool audible = node.process(quantum, input, node.output_);
  node.outputAudible_ = audible;
  if (node.isSource_ ? node.hasEnded()
                     : (node.awakeInputCount_ == 0 && !node.ringsWithoutInput()) ||
                           (!audible && node.released_ && node.silentForGood()))
    queueCheck(node);
}

void Graph::walk(const Quantum& quantum) {
  sortJoining();
  if (reorder_) rebuildWalk();
  // The walk in order is walk_ and joining_ merged by level, walk_'s first where levels are equal.
  const std::size_t walkSize = walk_.size(), joiningSize = joining_.size();

  // Back to front: every consumer comes before what feeds it, so by the time a node is reached,
  // all that could hear it has said whether it wants its input.
  destination_->neededQuantum_ = quantum.index;
  for (std::size_t w = walkSize, j = joiningSize; w > 0 || j > 0;) {
    RenderNode* node =
        j > 0 && (w == 0 || joining_[j - 1].level >= walk_[w - 1].level) ? joining_[--j].node : walk_[--w].node;
    if (w > kLookAhead && walk_[w - kLookAhead].node) __builtin_prefetch(walk_[w - kLookAhead].node);
    if (!node || node->neededQuantum_ != quantum.index) continue;
    const bool wants = node->awakeInputCount_ > 0 && node->wantsInput(quantum);
    node->inputsWanted_ = wants;
    if (wants)
      for (std::uint32_t k = 0; k < node->awakeInputCount_; ++k) node->awakeInputs_[k]->neededQuantum_ = quantum.index;
  }

  // Front to back: render what is heard, and lay the walk out again without its holes.
  walkSpare_.clear();
  for (std::size_t w = 0, j = 0; w < walkSize || j < joiningSize;) {
    const WalkEntry e =
        j < joiningSize && (w == walkSize || joining_[j].level < walk_[w].level) ? joining_[j++] : walk_[w++];
    if (w + kLookAhead < walkSize) prefetchState(walk_[w + kLookAhead].node);
    if (!e.node) continue;
    RenderNode& node = *e.node;
    node.walkSlot_ = static_cast<std::uint32_t>(walkSpare_.size());
    walkSpare_.push_back(e);
    if (node.neededQuantum_ == quantum.index) render(node, quantum);
  }
  walk_.swap(walkSpare_);
  joining_.clear();
}

void Graph::renderQuantum(float* out) {
  const Quantum quantum{nextFrame_, sampleRate_, ++quantumIndex_};
  const Frame end = nextFrame_ + static_cast<Frame>(kRenderQuantumFrames);

  // The starts due are popped first, each left just behind the heap's end (the first popped last),
  // and their nodes asked for: a step's sources were last touched when they were scheduled, so
  // their loads then overlap instead of each stalling its own wake in turn.
  const std::size_t queued = starts_.size();
  std::size_t heapEnd = queued;
  while (heapEnd > 0 && starts_.front().frame < end) {
    std::pop_heap(starts_.begin(), starts_.begin() + static_cast<std::ptrdiff_t>(heapEnd), std::greater<>{});
    prefetchState(starts_[--heapEnd].node);
  }
  // Waking a source wakes what it feeds along its connections (a voice's gains and filters, asleep
  // until now): those are asked for too, a hop a pass, so that the misses of every starting voice
  // overlap there as well.
  const auto alongFirstOutputs = [](const RenderNode* node, int hops) {  // null where the chain ends
    for (int h = 0; node && h < hops; ++h) node = node->outputs_ ? node->outputs_->to : nullptr;
    return node;
  };
  for (int hop = 0; hop < kWakeHops; ++hop) {
    for (std::size_t i = heapEnd; i < queued; ++i)
      if (const RenderNode* n = alongFirstOutputs(starts_[i].node, hop); n && n->outputs_)
        __builtin_prefetch(n->outputs_);
    for (std::size_t i = heapEnd; i < queued; ++i)
      if (const RenderNode* n = alongFirstOutputs(starts_[i].node, hop + 1)) prefetchState(n);
  }
  // Once there, each asks for its parameters' events, which its first quantum reads next.
  for (int hop = 0; hop <= kWakeHops; ++hop)
    for (std::size_t i = heapEnd; i < queued; ++i)
      if (const RenderNode* n = alongFirstOutputs(starts_[i].node, hop)) n->prefetchOnWake();
  for (std::size_t i = queued; i > heapEnd;) {
    const Scheduled s = starts_[--i];
    RenderNode& node = *s.node;
    --node.heapEntries_;
    if (!node.finished_ && !node.awake_ && node.startFrame_ == s.frame) {
      if (node.stopFrame_ <= node.startFrame_) finish(node);
      else wake(node);
    }
    queueCheck(node);
  }
  heapPops_.fetch_add(static_cast<std::uint64_t>(queued - heapEnd), std::memory_order_release);
  starts_.resize(heapEnd);
  runChecks();

  walk(quantum);
  if (destination_->outputAudible_) std::memcpy(out, destination_->output_, sizeof(SampleBlock));
  else std::memset(out, 0, sizeof(SampleBlock));

  while (!stops_.empty() && stops_.front().frame <= end) {
    std::pop_heap(stops_.begin(), stops_.end(), std::greater<>{});
    const Scheduled s = stops_.back();
    stops_.pop_back();
    heapPops_.fetch_add(1, std::memory_order_release);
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
