#pragma once
// Writes what goes to the sound device into a WAV file (mono, 32-bit float, the device's rate) as
// it plays: the render thread only copies into a ring; the control thread drains it to the file.
#include <cstdint>
#include <memory>
#include <string>

#include "cli/sample_ring.h"

struct sf_private_tag;

namespace kelvane::cli {

class WavCapture {
 public:
  // Opens (truncates) `path`; throws std::runtime_error naming the file when it cannot.
  WavCapture(const std::string& path, int sampleRate);
  ~WavCapture();
  WavCapture(const WavCapture&) = delete;
  WavCapture& operator=(const WavCapture&) = delete;

  // Render thread: never blocks.
  void tap(const float* samples, std::size_t count) noexcept { ring_.write(samples, count); }
  // Control thread: moves what has arrived into the file.
  void drain();
  // Drains and completes the file; throws if a write failed or samples were lost.
  void finish();
  std::uint64_t framesWritten() const { return written_; }

 private:
  std::string path_;
  SampleRing ring_;
  sf_private_tag* file_ = nullptr;
  std::uint64_t written_ = 0;
  bool writeFailed_ = false;
};

}  // namespace kelvane::cli
