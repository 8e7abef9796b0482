/*
 * Keeps rendered samples in memory under random keys until they are fetched in parts. A result is
 * put in once and its key returned; each part can then be taken once, and the last one taken
 * removes the entry. Both calls first drop entries left untouched too long.
 */
#include "host/shell/render_results.hpp"

#include <charconv>
#include <cstdint>

namespace kelvane::shell {

std::string RenderResults::put(std::vector<float> samples, std::shared_ptr<const void> holder, Clock::time_point now) {
  dropStale(now);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  do {
    key.clear();
    // Each draw gives eight hex digits, lowest four bits first: 0x1f becomes "f1000000".
    for (int word = 0; word < 4; ++word) {
      std::uint32_t bits = random_();
      for (int digit = 0; digit < 8; ++digit, bits >>= 4) key += kDigits[bits & 0xf];
    }
  } while (waiting_.contains(key));
  const std::size_t parts = partsOf(samples.size());
  // The holder goes with the last reference to the samples, a part being served included.
  std::shared_ptr<const std::vector<float>> kept(new std::vector<float>(std::move(samples)),
                                                 [holder = std::move(holder)](const std::vector<float>* gone) { delete gone; });
  waiting_.emplace(key, Waiting{std::move(kept), std::vector<bool>(parts, false), parts, now});
  return key;
}

void RenderResults::dropStale(Clock::time_point now) {
  // An age equal to the limit already counts as stale; serving a part restarts the clock.
  std::erase_if(waiting_, [now](const auto& entry) { return now - entry.second.touched >= kUnfetchedSeconds; });
}

std::optional<ResultPart> RenderResults::takePart(std::string_view key, std::size_t index, Clock::time_point now) {
  dropStale(now);
  const auto found = waiting_.find(key);
  if (found == waiting_.end()) return std::nullopt;
  Waiting& result = found->second;
  // A repeated or out-of-range index gets nothing and does not renew the entry.
  if (index >= result.served.size() || result.served[index]) return std::nullopt;
  result.served[index] = true;
  result.touched = now;
  const std::size_t first = index * kFramesPerPart;
  // Built before the erase, which destroys `result`. The last part may be shorter: 10 samples in
  // parts of 4 would leave 2 at index 2.
  ResultPart part{result.samples, first, std::min(kFramesPerPart, result.samples->size() - first)};
  if (--result.left == 0) waiting_.erase(found);  // the parts handed out keep the samples alive
  return part;
}

std::optional<std::string_view> renderResultPath(std::string_view url, std::string_view origin) {
  if (!url.starts_with(origin)) return std::nullopt;
  url.remove_prefix(origin.size());
  if (!url.starts_with(kRenderResultPath)) return std::nullopt;
  url.remove_prefix(kRenderResultPath.size());
  // The view points into the caller's `url` text and must not outlive it.
  return url;  // whatever follows: an address never given finds nothing
}

}  // namespace kelvane::shell
