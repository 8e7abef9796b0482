#include "cli/wav_capture.h"

#include <sndfile.h>

#include <stdexcept>

namespace kelvane::cli {

// Four seconds of slack: the control thread drains every few milliseconds.
WavCapture::WavCapture(const std::string& path, int sampleRate) : path_(path), ring_(4 * static_cast<std::size_t>(sampleRate)) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file_) throw std::runtime_error("cannot write the capture file " + path + ": " + sf_strerror(nullptr));
}

WavCapture::~WavCapture() {
  if (file_) sf_close(file_);
}

void WavCapture::drain() {
  ring_.drain([this](const float* samples, std::size_t count) {
    if (!file_ || writeFailed_) return;
    const auto n = static_cast<sf_count_t>(count);
    if (sf_writef_float(file_, samples, n) != n) writeFailed_ = true;
    written_ += count;
  });
}

void WavCapture::finish() {
  drain();
  const bool closedCleanly = file_ && sf_close(file_) == 0;
  file_ = nullptr;
  if (writeFailed_ || !closedCleanly) throw std::runtime_error("writing the capture file " + path_ + " failed");
  if (ring_.dropped() > 0) {
    throw std::runtime_error("the capture file " + path_ + " misses " + std::to_string(ring_.dropped()) +
                             " samples (the program fell behind writing it)");
  }
}

}  // namespace kelvane::cli
