#pragma once
// The mix of a grouped render: groups are added in a fixed order, each at the frame it starts,
// and frames are handed on once nothing more can be added to them.
#include <cstddef>
#include <vector>

#include "sequencer/offline_render.h"

namespace kelvane::sequencer {

class OrderedMix {
 public:
  // Silence that no group reached is handed on in blocks of at most this many frames.
  static constexpr std::size_t kSilenceBlockFrames = 8192;

  OrderedMix(std::size_t length, const SampleSink& sink) : length_(length), sink_(sink) {}

  // Adds `frames` samples starting at frame `first`; those past the length, and those before the
  // frames already handed on, are left out.
  void add(std::size_t first, const float* samples, std::size_t frames);
  // Hands on every frame before `frame` (at most the length) not yet handed on.
  void handOnBefore(std::size_t frame);
  std::size_t handedOn() const { return handedOn_; }

 private:
  const std::size_t length_;
  const SampleSink& sink_;
  std::size_t handedOn_ = 0;    // frames before this one have gone to the sink
  std::vector<float> pending_;  // from handedOn_ on, starting at pending_[head_]
  std::size_t head_ = 0;
};

}  // namespace kelvane::sequencer
