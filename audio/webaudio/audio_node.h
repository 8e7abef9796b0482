#pragma once
// Control-side base of every node (W3C Web Audio AudioNode). A node object is a handle: the sound
// is made by its render-side half, which the engine keeps for as long as the node can still sound
// and frees afterwards, whether or not this handle still exists.
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/webaudio/errors.h"

namespace kelvane::audio {

class BaseAudioContext;
namespace detail {
class Engine;
}
namespace render {
class RenderNode;
}

class AudioNode {
 public:
  virtual ~AudioNode();
  AudioNode(const AudioNode&) = delete;
  AudioNode& operator=(const AudioNode&) = delete;

  // The context the node belongs to; empty once that context object is gone.
  std::shared_ptr<BaseAudioContext> context() const { return context_.lock(); }

  // Connects this node's output to `destination`'s input and returns `destination`, so chains read
  // in signal order. Connecting the same pair again changes nothing.
  template <class Node>
  std::shared_ptr<Node> connect(const std::shared_ptr<Node>& destination) {
    if (!destination) throw TypeError("AudioNode.connect: no destination node given");
    connectTo(*destination);
    return destination;
  }

  unsigned numberOfInputs() const { return inputs_; }
  unsigned numberOfOutputs() const { return outputs_; }

 protected:
  // Takes ownership of `renderNode` and hands it to the context's render graph.
  AudioNode(BaseAudioContext& context, render::RenderNode* renderNode, unsigned inputs, unsigned outputs,
            bool addToGraph = true);
  detail::Engine& engine() const { return *engine_; }
  const std::shared_ptr<detail::Engine>& sharedEngine() const { return engine_; }
  render::RenderNode* renderNode() const { return render_; }

 private:
  void connectTo(AudioNode& destination);

  std::shared_ptr<detail::Engine> engine_;
  std::weak_ptr<BaseAudioContext> context_;
  render::RenderNode* render_;
  unsigned inputs_, outputs_;
  const std::uint64_t id_;  // identity that, unlike an address, is never reused
  std::vector<std::uint64_t> connectedTo_;
  // Connections posted into this node, and the awake inputs its render side has room for.
  std::uint32_t inputsPosted_ = 0;
  std::uint32_t inputRoom_;
};

// A node that plays between start() and stop() (W3C Web Audio AudioScheduledSourceNode).
class AudioScheduledSourceNode : public AudioNode {
 public:
  // `when` in seconds on the context's clock; a time already past takes effect at once.
  void start(double when = 0);
  void stop(double when = 0);

 protected:
  using AudioNode::AudioNode;
  void checkWhen(const char* method, double when) const;
  void markStarted(const char* method);

 private:
  bool started_ = false;
};

}  // namespace kelvane::audio
