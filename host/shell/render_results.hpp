#pragma once
// Render results waiting for the page to fetch them from the asset scheme, each under a one-time
// key that cannot be guessed. A result is served in parts of at most kFramesPerPart frames, each
// part once, and is forgotten when its last part has been handed out: WebKit's cost of one
// response grows with the square of its length, so a long render crosses as many short ones. A
// result the page leaves alone for kUnfetchedSeconds (none of its parts asked for) is dropped at
// the next call that looks, so samples never fetched do not hold memory for the life of the page.
// Touched on the main thread only.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::shell {

// Where results are served, under the asset scheme's origin: ORIGIN + kRenderResultPath + KEY + "/" + PART.
inline constexpr std::string_view kRenderResultPath = "/render/";
inline constexpr std::size_t kFramesPerPart = std::size_t{1} << 20;  // 4 MiB of float32
inline constexpr std::chrono::seconds kUnfetchedSeconds{30};

// Frames [first, first + count) of a result, sharing the result's samples (no copy).
struct ResultPart {
  std::shared_ptr<const std::vector<float>> samples;
  std::size_t first = 0;
  std::size_t count = 0;

  const float* data() const { return samples->data() + first; }
  std::size_t size() const { return count; }
};

class RenderResults {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps `samples`, and `holder` as long as they are kept (a share of a memory budget); returns
  // their key: 32 hexadecimal digits from the system's random source. Drops stale results first.
  std::string put(std::vector<float> samples, std::shared_ptr<const void> holder = {}, Clock::time_point now = Clock::now());
  // Part `index` of the result under `key`; none when there is no such result or part, or the part
  // was served already, or the result was left unfetched too long.
  std::optional<ResultPart> takePart(std::string_view key, std::size_t index, Clock::time_point now = Clock::now());
  // Forgets the results none of whose parts was asked for in the last kUnfetchedSeconds.
  void dropStale(Clock::time_point now = Clock::now());
  // Forgets every result (the page that would fetch them is gone).
  void clear() { waiting_.clear(); }
  std::size_t size() const { return waiting_.size(); }

  // How many parts a result of `frames` frames is served in (at least one).
  static std::size_t partsOf(std::size_t frames) { return frames == 0 ? 1 : (frames + kFramesPerPart - 1) / kFramesPerPart; }

 private:
  struct Waiting {
    std::shared_ptr<const std::vector<float>> samples;
    std::vector<bool> served;
    std::size_t left;
    Clock::time_point touched;  // when it was put, or a part of it last asked for
  };
  std::map<std::string, Waiting, std::less<>> waiting_;
  std::random_device random_;
};

// What follows kRenderResultPath in an address under `origin` ("KEY/PART" for an address the page
// was given), or none for an address elsewhere.
std::optional<std::string_view> renderResultPath(std::string_view url, std::string_view origin);

}  // namespace kelvane::shell
