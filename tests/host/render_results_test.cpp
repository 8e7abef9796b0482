// Render results waiting for the page: served in parts, each part once, under keys that differ.
#include "host/shell/render_results.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <set>

namespace kelvane::shell {
namespace {

TEST(RenderResults, EachPartIsServedOnceAndTheResultGoesWithItsLastPart) {
  RenderResults results;
  // Two full parts and a remainder of 5 make three parts, the last one short.
  std::vector<float> samples(2 * kFramesPerPart + 5);
  // Each sample equals its own index, so the first value of a part tells where it was cut. Floats
  // count exactly only up to 2^24, which bounds how large kFramesPerPart may be for this check.
  std::iota(samples.begin(), samples.end(), 0.0f);
  const std::string key = results.put(samples);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(RenderResults::partsOf(samples.size()), 3u);

  // The last part is taken first: parts may be fetched in any order, and the result goes when none
  // is left, not when the highest index is served.
  const auto last = results.takePart(key, 2);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->size(), 5u);
  EXPECT_EQ(last->data()[0], static_cast<float>(2 * kFramesPerPart));
  EXPECT_FALSE(results.takePart(key, 2)) << "a part served twice";
  EXPECT_FALSE(results.takePart(key, 3)) << "a part beyond the last";
  std::string other = key;
  // Changes one character and keeps the length, so the key is well formed but unknown.
  other[0] = other[0] == '0' ? '1' : '0';
  EXPECT_FALSE(results.takePart(other, 0)) << "a key never given";

  const auto first = results.takePart(key, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), kFramesPerPart);
  EXPECT_EQ(results.size(), 1u);
  const auto middle = results.takePart(key, 1);
  ASSERT_TRUE(middle);
  EXPECT_EQ(middle->data()[0], static_cast<float>(kFramesPerPart));
  EXPECT_EQ(results.size(), 0u) << "the result outlived its last part";
  // Read after the result has left the store, so the part must own or share its samples, not point
  // into the store.
  EXPECT_EQ(first->data()[kFramesPerPart - 1], static_cast<float>(kFramesPerPart - 1))
      << "a part handed out must keep its samples";
}

TEST(RenderResults, AnEmptyResultIsOnePartAndKeysDiffer) {
  RenderResults results;
  std::set<std::string> keys;
  // The set merges equal keys, so a size of 100 means that no two were alike.
  for (int i = 0; i < 100; ++i) keys.insert(results.put({}));
  EXPECT_EQ(keys.size(), 100u);
  // Even without samples there is one part to fetch, which gives the page an answer and lets the
  // result go.
  const auto part = results.takePart(*keys.begin(), 0);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->size(), 0u);
  results.clear();
  EXPECT_EQ(results.size(), 0u);
}

TEST(RenderResults, AResultLeftUnfetchedIsDroppedWithWhatItHolds) {
  RenderResults results;
  // Times are passed in as arguments, so the limit is tested without sleeping.
  const auto start = RenderResults::Clock::now();
  auto holder = std::make_shared<int>();
  const std::weak_ptr<int> held = holder;
  // Moving the holder in leaves the store as its sole owner; a copy kept here would stop the weak
  // pointer from ever expiring.
  const std::string untouched = results.put(std::vector<float>(10), std::move(holder), start);
  // One frame over a part makes two parts, so one is left after the first is taken.
  const std::string fetching = results.put(std::vector<float>(kFramesPerPart + 1), {}, start);

  // A part asked for keeps its result; the one left alone goes at the first call after the limit.
  ASSERT_TRUE(results.takePart(fetching, 0, start + kUnfetchedSeconds - std::chrono::seconds(1)));
  EXPECT_EQ(results.size(), 2u);
  EXPECT_FALSE(held.expired());
  // The untouched result is exactly as old as the limit, which is enough to drop it. The other was
  // last asked for a second before, so its time started again.
  results.dropStale(start + kUnfetchedSeconds);
  EXPECT_EQ(results.size(), 1u);
  EXPECT_TRUE(held.expired()) << "a dropped result kept its share of the budget";
  EXPECT_FALSE(results.takePart(untouched, 0, start + kUnfetchedSeconds));
  EXPECT_TRUE(results.takePart(fetching, 1, start + kUnfetchedSeconds));

  // The holder of a fetched result goes with the last part handed out, not before.
  auto second = std::make_shared<int>();
  const std::weak_ptr<int> secondHeld = second;
  const std::string key = results.put(std::vector<float>(10), std::move(second));
  auto part = results.takePart(key, 0);
  ASSERT_TRUE(part);
  EXPECT_EQ(results.size(), 0u);
  EXPECT_FALSE(secondHeld.expired()) << "the share went while its samples were still being served";
  // The part is the last owner of the holder, so the share is freed here.
  part.reset();
  EXPECT_TRUE(secondHeld.expired());
}

TEST(RenderResults, OnlyAddressesUnderTheRenderPathAreResults) {
  EXPECT_EQ(renderResultPath("kelvane://app/render/abc/0", "kelvane://app"), "abc/0");
  // An empty rest is still a match, distinct from the empty optional returned for other addresses.
  EXPECT_EQ(renderResultPath("kelvane://app/render/", "kelvane://app"), "");
  EXPECT_FALSE(renderResultPath("kelvane://app/index.html", "kelvane://app"));
  // The render path has to follow the origin directly; finding it deeper in the address does not
  // count.
  EXPECT_FALSE(renderResultPath("kelvane://app/assets/render/x", "kelvane://app"));
  EXPECT_FALSE(renderResultPath("kelvane://other/render/abc/0", "kelvane://app"));
}

}  // namespace
}  // namespace kelvane::shell
