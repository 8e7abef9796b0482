// The mix of a grouped render: each frame is +0 plus the groups that reach it in their order of
// building, whatever order they arrive in and however its buffers are reused.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "sequencer/ordered_mix.h"

namespace kelvane::sequencer {
namespace {

struct Piece {
  std::size_t order;
  std::size_t first;
  std::vector<float> samples;
};

// Each frame summed the plain way: +0, then the pieces in their order.
std::vector<float> summedInOrder(const std::vector<Piece>& pieces, std::size_t length) {
  std::vector<float> out(length, 0.0f);
  for (std::size_t order = 0; order < pieces.size(); ++order)
    for (const Piece& piece : pieces)
      if (piece.order == order)
        for (std::size_t i = 0; i < piece.samples.size() && piece.first + i < length; ++i)
          out[piece.first + i] += piece.samples[i];
  return out;
}

std::vector<std::uint32_t> bitsOf(const std::vector<float>& samples) {
  std::vector<std::uint32_t> bits;
  for (const float s : samples) bits.push_back(std::bit_cast<std::uint32_t>(s));
  return bits;
}

TEST(OrderedMix, EachFrameIsPlusZeroAndTheGroupsInTheirOrderBitForBit) {
  const std::size_t length = 3 * OrderedMix::kBlockFrames + 100;
  // Pieces that overlap, leave gaps, cross block edges, start before a block's first group and
  // hold -0 (which +0 turns into +0 where nothing else reaches), given out of order.
  std::vector<Piece> pieces;
  const std::size_t firsts[] = {5, 20, OrderedMix::kBlockFrames - 3, 2 * OrderedMix::kBlockFrames + 50, 0};
  const std::size_t lengths[] = {30, OrderedMix::kBlockFrames, 10, 200, 3};
  for (std::size_t p = 0; p < 5; ++p) {
    std::vector<float> samples(lengths[p]);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = i % 7 == 0 ? -0.0f : static_cast<float>((i * 37 + p * 11) % 101) * 0.013f - 0.6f;
    pieces.push_back({p, firsts[p], samples});
  }
  const std::vector<float> expected = summedInOrder(pieces, length);

  std::vector<float> mixed;
  const SampleSink sink = [&](const float* samples, std::size_t frames) { mixed.insert(mixed.end(), samples, samples + frames); };
  OrderedMix mix(length, sink);
  for (const std::size_t p : {3, 1, 4, 0, 2}) mix.add(pieces[p].order, pieces[p].first, pieces[p].samples);
  mix.handOnBefore(length);
  EXPECT_EQ(bitsOf(mixed), bitsOf(expected));
}

TEST(OrderedMix, AReusedBufferComesBackEmptyAndLaterGroupsSumAsNew) {
  const std::size_t length = 4 * OrderedMix::kBlockFrames;
  std::vector<float> mixed;
  const SampleSink sink = [&](const float* samples, std::size_t frames) { mixed.insert(mixed.end(), samples, samples + frames); };
  OrderedMix mix(length, sink);
  EXPECT_EQ(mix.takeSpare().capacity(), 0u);  // nothing handed on yet

  mix.add(0, 0, std::vector<float>(OrderedMix::kBlockFrames, 1.0f));
  mix.handOnBefore(OrderedMix::kBlockFrames);
  std::vector<float> spare = mix.takeSpare();
  EXPECT_TRUE(spare.empty());
  EXPECT_GE(spare.capacity(), OrderedMix::kBlockFrames);

  spare.resize(10, 0.0f);  // as a group's render fills it: silence first, then its samples
  spare.push_back(0.5f);
  mix.add(1, OrderedMix::kBlockFrames, std::move(spare));
  mix.handOnBefore(length);
  ASSERT_EQ(mixed.size(), length);
  EXPECT_EQ(mixed[OrderedMix::kBlockFrames - 1], 1.0f);
  EXPECT_EQ(mixed[OrderedMix::kBlockFrames + 10], 0.5f);
  for (std::size_t i = OrderedMix::kBlockFrames + 11; i < length; ++i) ASSERT_EQ(std::bit_cast<std::uint32_t>(mixed[i]), 0u) << i;
}

}  // namespace
}  // namespace kelvane::sequencer
