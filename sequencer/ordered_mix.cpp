#include "sequencer/ordered_mix.h"

#include <algorithm>

namespace kelvane::sequencer {

void OrderedMix::add(std::size_t first, const float* samples, std::size_t frames) {
  const std::size_t end = std::min(first + frames, length_);
  const std::size_t from = std::max(first, handedOn_);
  if (from >= end) return;
  const std::size_t needed = head_ + (end - handedOn_);
  if (pending_.size() < needed) pending_.resize(needed, 0.0f);
  const float* __restrict in = samples + (from - first);
  float* __restrict out = pending_.data() + head_ + (from - handedOn_);
  for (std::size_t i = 0, n = end - from; i < n; ++i) out[i] += in[i];
}

void OrderedMix::handOnBefore(std::size_t frame) {
  const std::size_t until = std::min(frame, length_);
  if (until <= handedOn_) return;
  // What was mixed goes as it is; the silence beyond it (no group reached there) goes in blocks
  // of a fixed size, so a long quiet stretch never takes its length in memory.
  const std::size_t mixed = std::min(until - handedOn_, pending_.size() - head_);
  if (mixed > 0) {
    sink_(pending_.data() + head_, mixed);
    head_ += mixed;
    handedOn_ += mixed;
  }
  static const std::vector<float> silence(kSilenceBlockFrames, 0.0f);
  while (handedOn_ < until) {
    const std::size_t count = std::min(until - handedOn_, silence.size());
    sink_(silence.data(), count);
    handedOn_ += count;
  }
  // What is left moves to the front only once it is no more than what went before it.
  if (head_ >= pending_.size() - head_) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

}  // namespace kelvane::sequencer
