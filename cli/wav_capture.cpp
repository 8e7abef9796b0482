#include "cli/wav_capture.h"

#include <stdexcept>

#include "cli/output_format.h"

namespace kelvane::cli {

namespace {
// How stale the header of a capture may be: what a kill can take from it.
constexpr auto kHeaderInterval = std::chrono::seconds(1);
}  // namespace

// Four seconds of slack: the control thread drains every few milliseconds.
WavCapture::WavCapture(const std::string& path, int sampleRate, const std::vector<InputIdentity>& inputs)
    : path_(path),
      ring_(4 * static_cast<std::size_t>(sampleRate)),
      file_(OutputSettings{.path = path,
                           .format = outputFormatNamed("wav", 32, sampleRate),
                           .sampleRate = sampleRate,
                           .inputs = inputs,
                           .growing = true}),
      headerWritten_(std::chrono::steady_clock::now()) {}

void WavCapture::drain() {
  ring_.drain([this](const float* samples, std::size_t count) { file_.write(samples, count); });
  const auto now = std::chrono::steady_clock::now();
  if (now - headerWritten_ >= kHeaderInterval) {
    file_.refreshHeader();
    headerWritten_ = now;
  }
}

void WavCapture::finish() {
  ring_.drain([this](const float* samples, std::size_t count) { file_.write(samples, count); });
  file_.commit();
  if (ring_.dropped() > 0) {
    throw std::runtime_error("the capture file " + file_.targetName() + " misses " + std::to_string(ring_.dropped()) +
                             " samples (the program fell behind writing it)");
  }
}

}  // namespace kelvane::cli
