#pragma once
// Connects nodes in signal order and returns the last one.
#include <memory>

namespace kelvane::audio {

template <class Last>
std::shared_ptr<Last> connectChain(const std::shared_ptr<Last>& last) {
  return last;
}

template <class First, class Second, class... Rest>
auto connectChain(const std::shared_ptr<First>& first, const std::shared_ptr<Second>& second,
                  const std::shared_ptr<Rest>&... rest) {
  first->connect(second);
  return connectChain(second, rest...);
}

}  // namespace kelvane::audio
