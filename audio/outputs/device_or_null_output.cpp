/*
 * Tries the sound device first; only DeviceUnavailableError leads to the null output, which gets
 * the same sample rate and tap.
 */
#include "audio/outputs/device_or_null_output.h"

#include <atomic>
#include <cstdio>

#include "audio/outputs/null_output.h"

namespace kelvane::audio {

std::unique_ptr<AudioOutput> openDeviceOrNullOutput(const DeviceOutputOptions& options) {
  try {
    return std::make_unique<DeviceOutput>(options);
  } catch (const DeviceUnavailableError& e) {
    static std::atomic<bool> said{false};
    // exchange returns the old value, so one caller prints even when several threads fail
    // together.
    if (!said.exchange(true)) {
      std::fprintf(stderr, "kelvane: %s; playing to the null output instead (no sound)\n", e.what());
    }
    return std::make_unique<NullOutput>(options.sampleRate, options.tap);
  }
}

}  // namespace kelvane::audio
