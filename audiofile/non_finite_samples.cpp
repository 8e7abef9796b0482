/*
 * Scans one block of samples and throws at the first NaN or infinity, giving its kind, frame and
 * time; a block of finite samples passes without effect.
 */
#include "audiofile/non_finite_samples.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace kelvane::cli {

void refuseNonFinite(const float* samples, std::size_t frames, std::uint64_t firstFrame, int sampleRate) {
  for (std::size_t i = 0; i < frames; ++i) {
    if (std::isfinite(samples[i])) continue;
    // The index counts within the block: with firstFrame 48000, index 24000 is frame 72000, which
    // at 48000 Hz prints as 1.500 s.
    const std::uint64_t frame = firstFrame + i;
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", static_cast<double>(frame) / sampleRate);
    throw std::runtime_error("the render makes a sample that is not a finite number (" +
                             std::string(std::isnan(samples[i]) ? "NaN" : samples[i] > 0 ? "+inf" : "-inf") +
                             ") at frame " + std::to_string(frame) + " (" + at +
                             " s): the notes sounding there are too loud to add up (a gain or level far too large); "
                             "lower them. A file that holds such samples does not play, so none is written");
  }
}

}  // namespace kelvane::cli
