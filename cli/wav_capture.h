#pragma once
// Writes what goes to the sound device into a WAV file (mono, 32-bit float, the device's rate) as
// it plays: the render thread only copies into a ring; the control thread drains it to the file,
// which is put in place when the capture is finished.
#include <cstdint>
#include <memory>
#include <string>

#include "cli/sample_ring.h"
#include "cli/sample_writer.h"

namespace kelvane::cli {

class WavCapture {
 public:
  // Starts the file for `path`; throws std::runtime_error naming the file when it cannot.
  WavCapture(const std::string& path, int sampleRate);
  WavCapture(const WavCapture&) = delete;
  WavCapture& operator=(const WavCapture&) = delete;

  // Render thread: never blocks.
  void tap(const float* samples, std::size_t count) noexcept { ring_.write(samples, count); }
  // Control thread: moves what has arrived into the file.
  void drain();
  // Drains and puts the file in place; throws if a write failed or samples were lost.
  void finish();
  std::uint64_t framesWritten() const { return file_.framesWritten(); }

 private:
  std::string path_;
  SampleRing ring_;
  SampleWriter file_;
};

}  // namespace kelvane::cli
