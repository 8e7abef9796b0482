#include "sequencer/ordered_mix.h"

#include <algorithm>

namespace kelvane::sequencer {

std::size_t OrderedMix::add(std::size_t first, const float* samples, std::size_t frames) {
  const std::size_t end = std::min(first + frames, length_);
  const std::size_t from = std::max(first, handedOn_);
  const std::size_t late = std::min(from, end) > first ? std::min(from, end) - first : 0;
  if (from >= end) return late;
  if (pending_.size() < end - handedOn_) pending_.resize(end - handedOn_, 0.0f);
  const float* in = samples + (from - first);
  float* out = pending_.data() + (from - handedOn_);
  for (std::size_t i = 0, n = end - from; i < n; ++i) out[i] += in[i];
  return late;
}

void OrderedMix::handOnBefore(std::size_t frame) {
  const std::size_t until = std::min(frame, length_);
  if (until <= handedOn_) return;
  const std::size_t count = until - handedOn_;
  if (pending_.size() < count) pending_.resize(count, 0.0f);
  sink_(pending_.data(), count);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  handedOn_ = until;
}

}  // namespace kelvane::sequencer
