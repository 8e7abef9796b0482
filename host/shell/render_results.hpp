#pragma once
// Render results waiting for the page to fetch them from the asset scheme, each under a one-time
// key that cannot be guessed: the page is told the address, fetches it once, and the samples go.
// Touched on the main thread only.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::shell {

// Where results are served, under the asset scheme's origin: ORIGIN + kRenderResultPath + KEY.
inline constexpr std::string_view kRenderResultPath = "/render/";

class RenderResults {
 public:
  // Keeps `samples`; returns their key: 32 hexadecimal digits from the system's random source.
  std::string put(std::vector<float> samples);
  // The samples under `key`, now no longer kept; none when there are none (any more).
  std::optional<std::vector<float>> take(std::string_view key);
  // Forgets every result (the page that would fetch them is gone).
  void clear() { waiting_.clear(); }
  std::size_t size() const { return waiting_.size(); }

 private:
  std::map<std::string, std::vector<float>, std::less<>> waiting_;
  std::random_device random_;
};

// What follows kRenderResultPath in an address under `origin` (the key, if the address is one the
// page was given), or none for an address elsewhere.
std::optional<std::string_view> renderResultKey(std::string_view url, std::string_view origin);

}  // namespace kelvane::shell
