#include "cli/wav_capture.h"

#include <stdexcept>

#include "cli/output_format.h"

namespace kelvane::cli {

// Four seconds of slack: the control thread drains every few milliseconds.
WavCapture::WavCapture(const std::string& path, int sampleRate)
    : path_(path),
      ring_(4 * static_cast<std::size_t>(sampleRate)),
      file_(OutputSettings{path, outputFormatNamed("wav", 32, sampleRate), sampleRate}) {}

void WavCapture::drain() {
  ring_.drain([this](const float* samples, std::size_t count) { file_.write(samples, count); });
}

void WavCapture::finish() {
  drain();
  if (ring_.dropped() > 0) {
    throw std::runtime_error("the capture file " + path_ + " misses " + std::to_string(ring_.dropped()) +
                             " samples (the program fell behind writing it)");
  }
  file_.commit();
}

}  // namespace kelvane::cli
