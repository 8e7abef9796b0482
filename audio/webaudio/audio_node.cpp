/*
 * Turns calls on node handles into changes of the render graph. Each call is checked on the
 * control thread first, then any room it needs is asked of the engine, and last a closure is
 * submitted that does the work on the graph. The closures capture render node pointers and plain
 * values, not the handle, so they can run after the handle is gone.
 */
#include "audio/webaudio/audio_node.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "audio/webaudio/base_audio_context.h"
#include "audio/render/engine.h"
#include "audio/render/render_graph.h"

namespace kelvane::audio {

namespace {
// Atomic because contexts may be used from different threads; relaxed order is enough, since the
// numbers only have to differ.
std::uint64_t nextNodeId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

AudioNode::AudioNode(BaseAudioContext& context, render::RenderNode* renderNode, unsigned inputs,
                     unsigned outputs, bool addToGraph)
    : engine_(context.engine()),
      context_(context.weak_from_this()),
      render_(renderNode),
      inputs_(inputs),
      outputs_(outputs),
      id_(nextNodeId()),
      inputRoom_(render::RenderNode::kInlineInputs) {
  if (!addToGraph) return;
  engine_->roomForNode();
  engine_->submit([renderNode](render::Graph& g) { g.addNode(renderNode); });
}

// The render half may still be sounding, so it is released through the graph instead of deleted
// here.
AudioNode::~AudioNode() {
  render::RenderNode* node = render_;
  engine_->submit([node](render::Graph& g) { g.release(node); });
}

void AudioNode::connectTo(AudioNode& destination) {
  if (destination.engine_ != engine_)
    throw InvalidAccessError("AudioNode.connect: the destination belongs to another context");
  if (outputs_ == 0) throw IndexSizeError("AudioNode.connect: this node has no output");
  if (destination.inputs_ == 0) throw IndexSizeError("AudioNode.connect: the destination has no input");
  // Ids are not removed when a destination dies, so comparing addresses could mistake a new node
  // for an old one.
  if (std::find(connectedTo_.begin(), connectedTo_.end(), destination.id_) != connectedTo_.end()) return;
  connectedTo_.push_back(destination.id_);
  render::RenderNode* from = render_;
  render::RenderNode* to = destination.render_;
  engine_->roomForInput(to, destination.inputsPosted_, destination.inputRoom_);
  auto* edge = new render::Edge;  // owned by the render side from here on
  engine_->submit([from, to, edge](render::Graph& g) { g.connect(from, to, edge); });
}

void AudioScheduledSourceNode::checkWhen(const char* method, double when) const {
  const std::string name = std::string("AudioScheduledSourceNode.") + method;
  if (!std::isfinite(when)) throw TypeError(name + ": the time must be a finite number (got " + std::to_string(when) + ")");
  if (when < 0) throw RangeError(name + ": the time must not be negative (got " + std::to_string(when) + ")");
}

void AudioScheduledSourceNode::markStarted(const char* method) {
  if (started_)
    throw InvalidStateError(std::string("AudioScheduledSourceNode.") + method + ": the node was already started");
  started_ = true;
}

void AudioScheduledSourceNode::start(double when) {
  // Checked before markStarted(), so a rejected time does not use up the node's single start.
  checkWhen("start", when);
  markStarted("start");
  render::RenderNode* node = renderNode();
  engine().roomForSchedules(2);  // its start, and its stop once it wakes
  engine().submit([node, when](render::Graph& g) { g.start(node, when); });
}

// Unlike start(), this may be called repeatedly; each call posts another stop time.
void AudioScheduledSourceNode::stop(double when) {
  checkWhen("stop", when);
  if (!started_) throw InvalidStateError("AudioScheduledSourceNode.stop: the node has not been started");
  render::RenderNode* node = renderNode();
  engine().roomForSchedules(1);
  engine().submit([node, when](render::Graph& g) { g.stop(node, when); });
}

}  // namespace kelvane::audio
