#pragma once
// The mix of a grouped render: each group's samples are kept from the frame it starts, and frames
// are handed on, once nothing more can reach them, as the sum of the groups in their order of
// building (whatever order they came in), so the sum is the same bytes however the groups were
// scheduled.
#include <cstddef>
#include <stop_token>
#include <vector>

#include "sequencer/offline_render.h"

namespace kelvane::sequencer {

class OrderedMix {
 public:
  // Frames are handed on in blocks of at most this many.
  static constexpr std::size_t kBlockFrames = 8192;

  // Once `stop` asks, handing on ends with RenderCancelled before the next block.
  OrderedMix(std::size_t length, const SampleSink& sink, std::stop_token stop = {})
      : length_(length), sink_(sink), stop_(std::move(stop)) {}

  // Keeps the samples of the group built `order`-th, starting at frame `first`; those past the
  // length, and those before the frames already handed on, are left out.
  void add(std::size_t order, std::size_t first, std::vector<float> samples);
  // Hands on every frame before `frame` (at most the length) not yet handed on.
  void handOnBefore(std::size_t frame);
  std::size_t handedOn() const { return handedOn_; }
  // An empty buffer for the next group's samples: one a part no longer needs, kept with its
  // capacity, so later groups write into memory already mapped instead of faulting in new pages.
  std::vector<float> takeSpare();

 private:
  struct Part {
    std::size_t order = 0;
    std::size_t first = 0;
    std::vector<float> samples;
  };
  const std::size_t length_;
  const SampleSink& sink_;
  std::stop_token stop_;
  std::size_t handedOn_ = 0;  // frames before this one have gone to the sink
  std::vector<Part> parts_;   // by order; each still reaches a frame not handed on
  std::vector<float> block_;
  std::vector<std::vector<float>> spares_;  // at most kSpares, their samples cleared
  static constexpr std::size_t kSpares = 16;
};

}  // namespace kelvane::sequencer
