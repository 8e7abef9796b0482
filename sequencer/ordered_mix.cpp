#include "sequencer/ordered_mix.h"

#include <algorithm>

#include "sequencer/grouped_render.h"

namespace kelvane::sequencer {

namespace {

void keepSpare(std::vector<std::vector<float>>& spares, std::vector<float> samples, std::size_t most) {
  if (spares.size() >= most || samples.capacity() == 0) return;
  samples.clear();
  spares.push_back(std::move(samples));
}

}  // namespace

std::vector<float> OrderedMix::takeSpare() {
  if (spares_.empty()) return {};
  std::vector<float> spare = std::move(spares_.back());
  spares_.pop_back();
  return spare;
}

void OrderedMix::add(std::size_t order, std::size_t first, std::vector<float> samples) {
  if (first + samples.size() <= handedOn_ || first >= length_ || samples.empty()) {
    keepSpare(spares_, std::move(samples), kSpares);
    return;
  }
  const auto at = std::upper_bound(parts_.begin(), parts_.end(), order,
                                   [](std::size_t o, const Part& part) { return o < part.order; });
  parts_.insert(at, Part{.order = order, .first = first, .samples = std::move(samples)});
}

void OrderedMix::handOnBefore(std::size_t frame) {
  const std::size_t until = std::min(frame, length_);
  while (handedOn_ < until) {
    throwIfStopped(stop_);
    const std::size_t from = handedOn_, count = std::min(until - from, kBlockFrames);
    // Every frame starts from +0 and takes the groups in their order, as one buffer they were
    // added into one after the other would. The first group to reach the block is added to +0 as
    // it is copied in, so the block is written once instead of cleared first.
    block_.resize(count);
    float* const block = block_.data();
    bool written = false;
    for (const Part& part : parts_) {
      const std::size_t begin = std::max(part.first, from), end = std::min(part.first + part.samples.size(), from + count);
      if (begin >= end) continue;
      const float* __restrict in = part.samples.data() + (begin - part.first);
      float* __restrict out = block + (begin - from);
      const std::size_t n = end - begin;
      if (written) {
        for (std::size_t i = 0; i < n; ++i) out[i] += in[i];
        continue;
      }
      std::fill(block, out, 0.0f);
      for (std::size_t i = 0; i < n; ++i) out[i] = 0.0f + in[i];
      std::fill(out + n, block + count, 0.0f);
      written = true;
    }
    if (!written) std::fill(block, block + count, 0.0f);
    sink_(block_.data(), count);
    handedOn_ += count;
    const auto done = [&](const Part& part) { return part.first + part.samples.size() <= handedOn_; };
    for (Part& part : parts_)
      if (done(part)) keepSpare(spares_, std::move(part.samples), kSpares);
    std::erase_if(parts_, [&](const Part& part) { return part.samples.empty(); });
  }
}

}  // namespace kelvane::sequencer
