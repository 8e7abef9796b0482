#include "audio/dsp/shared_biquad_filters.h"

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace kelvane::audio {

namespace {

// The coefficients' bits: equal keys give equal filters, to the bit.
using Key = std::array<std::uint64_t, 5>;

Key keyOf(const BiquadCoefficients& c) {
  return {std::bit_cast<std::uint64_t>(c.b0), std::bit_cast<std::uint64_t>(c.b1), std::bit_cast<std::uint64_t>(c.b2),
          std::bit_cast<std::uint64_t>(c.a1), std::bit_cast<std::uint64_t>(c.a2)};
}

struct Store {
  std::mutex mutex;
  std::map<Key, std::unique_ptr<const BiquadFilter>> filters;  // never erased: the pointers stay valid
};

Store& store() {
  static Store* kept = new Store;  // never destroyed: render nodes may outlive static destruction
  return *kept;
}

}  // namespace

const BiquadFilter* sharedBiquadFilter(const BiquadCoefficients& c) {
  Store& s = store();
  const Key key = keyOf(c);
  std::lock_guard lock(s.mutex);
  if (auto found = s.filters.find(key); found != s.filters.end()) return found->second.get();
  if (s.filters.size() >= kMostSharedBiquadFilters) return nullptr;
  return s.filters.emplace(key, std::make_unique<const BiquadFilter>(biquadFilterFor(c))).first->second.get();
}

}  // namespace kelvane::audio
