#pragma once
// Renders small graphs on the real engine and measures the sound they make.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <cstdint>
#include <vector>

#include "audio/webaudio/offline_audio_context.h"

namespace kelvane::testing {

inline constexpr double kRate = 48000;

// Renders `seconds` of whatever `build` puts into a fresh offline context, its random draws
// seeded with `seed` when given.
std::vector<float> renderOffline(double seconds, const std::function<void(audio::OfflineAudioContext&)>& build,
                                 std::optional<std::uint64_t> seed = std::nullopt);

// A fresh offline context of `seconds` at 48000 Hz, for tests that look at the graph before rendering.
std::shared_ptr<audio::OfflineAudioContext> offlineContext(double seconds);
std::vector<float> renderAll(audio::OfflineAudioContext& context);

// Time in seconds of the last sample whose magnitude exceeds `threshold`, or -1 if none.
double lastAudible(const std::vector<float>& samples, float threshold = 1e-8f);
// Largest magnitude in [from, to) seconds.
float peak(const std::vector<float>& samples, double from = 0, double to = 1e9);
// Times (s) at which the signal crosses zero upwards within [from, to), interpolated between samples.
std::vector<double> risingCrossings(const std::vector<float>& samples, double from, double to);
// Mean frequency over [from, to) from the first and last rising crossings.
double frequencyBetween(const std::vector<float>& samples, double from, double to);

}  // namespace kelvane::testing
