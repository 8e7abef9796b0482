/*
 * Renders a mono graph into one vector of samples, then measures that vector with plain scans.
 * Callers either hand renderOffline a build function, or wire up a context themselves and pass it
 * to renderAll. The measurements convert between seconds and frames through kRate, so they hold
 * only for samples at that rate.
 */
#include "render_probe.h"

#include <algorithm>
#include <cmath>

#include "instruments/random_source.h"

namespace kelvane::testing {

std::shared_ptr<audio::OfflineAudioContext> offlineContext(double seconds) {
  return audio::OfflineAudioContext::create(1, static_cast<std::size_t>(std::lround(seconds * kRate)),
                                            static_cast<float>(kRate));
}

std::vector<float> renderAll(audio::OfflineAudioContext& context) {
  std::vector<float> samples;
  context.renderTo([&](const float* block, std::size_t n) { samples.insert(samples.end(), block, block + n); });
  return samples;
}

std::vector<float> renderOffline(double seconds, const std::function<void(audio::OfflineAudioContext&)>& build,
                                 std::optional<std::uint64_t> seed) {
  auto context = offlineContext(seconds);
  // Seeded before build runs, so draws made while building the graph already follow the seed.
  if (seed) audio::seedRandom(*context, *seed);
  build(*context);
  return renderAll(*context);
}

double lastAudible(const std::vector<float>& samples, float threshold) {
  for (std::size_t i = samples.size(); i-- > 0;)
    if (std::abs(samples[i]) > threshold) return static_cast<double>(i) / kRate;
  return -1;
}

namespace {
// First frame at or after the time, clamped to [0, size]: 0.00001 s is 0.48 frames, giving 1.
std::size_t frameOf(double seconds, std::size_t size) {
  return std::min(size, static_cast<std::size_t>(std::max(0.0, std::ceil(seconds * kRate))));
}
}  // namespace

float peak(const std::vector<float>& samples, double from, double to) {
  float best = 0;
  for (std::size_t i = frameOf(from, samples.size()); i < frameOf(to, samples.size()); ++i)
    best = std::max(best, std::abs(samples[i]));
  return best;
}

std::vector<double> risingCrossings(const std::vector<float>& samples, double from, double to) {
  std::vector<double> times;
  const std::size_t end = frameOf(to, samples.size());
  for (std::size_t i = std::max<std::size_t>(1, frameOf(from, samples.size())); i < end; ++i) {
    const double a = samples[i - 1], b = samples[i];
    // Interpolates linearly: a = -0.25, b = 0.75 puts the crossing 0.25 of a frame after i - 1. As
    // a is strictly negative, a - b is never zero.
    if (a < 0 && b >= 0) times.push_back((static_cast<double>(i - 1) + a / (a - b)) / kRate);
  }
  return times;
}

double frequencyBetween(const std::vector<float>& samples, double from, double to) {
  const auto times = risingCrossings(samples, from, to);
  if (times.size() < 2) return 0;
  // N crossings span N - 1 whole cycles.
  return static_cast<double>(times.size() - 1) / (times.back() - times.front());
}

}  // namespace kelvane::testing
