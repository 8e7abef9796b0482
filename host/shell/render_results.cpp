#include "host/shell/render_results.hpp"

#include <cstdint>

namespace kelvane::shell {

std::string RenderResults::put(std::vector<float> samples) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  do {
    key.clear();
    for (int word = 0; word < 4; ++word) {
      std::uint32_t bits = random_();
      for (int digit = 0; digit < 8; ++digit, bits >>= 4) key += kDigits[bits & 0xf];
    }
  } while (waiting_.contains(key));
  waiting_.emplace(key, std::move(samples));
  return key;
}

std::optional<std::vector<float>> RenderResults::take(std::string_view key) {
  const auto found = waiting_.find(key);
  if (found == waiting_.end()) return std::nullopt;
  std::optional<std::vector<float>> samples(std::move(found->second));
  waiting_.erase(found);
  return samples;
}

std::optional<std::string_view> renderResultKey(std::string_view url, std::string_view origin) {
  if (!url.starts_with(origin)) return std::nullopt;
  url.remove_prefix(origin.size());
  if (!url.starts_with(kRenderResultPath)) return std::nullopt;
  url.remove_prefix(kRenderResultPath.size());
  return url;  // whatever follows: a key that was never given finds nothing
}

}  // namespace kelvane::shell
