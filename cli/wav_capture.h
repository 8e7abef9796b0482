#pragma once
// Writes what goes to the sound device into a sound file (mono, the device's rate) as it plays, in
// the format its name's extension gives, as `kelvane render -o` does: WAV (32-bit float) for "-",
// a name without an extension or what is not a regular file. The render thread only copies into a
// ring; the control thread drains it into the file, which is written in place from the start,
// locked against a second writer, so that it reads whole however the program ends (a signal, a
// kill): a WAV header is brought up to date about once a second (RF64 past 4 GiB); FLAC and Ogg
// go out as they are encoded, and a FLAC header gets its length when the capture finishes. A
// format whose header must hold the length (AIFF, MP3, ...) is refused when the capture starts,
// before anything plays.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audiofile/output_target.h"
#include "cli/sample_ring.h"
#include "audiofile/sample_writer.h"

namespace kelvane::cli {

class WavCapture {
 public:
  // Starts the file for `path` ("-" for standard output); throws std::runtime_error naming the
  // file when it cannot, or when it is one of `inputs`.
  WavCapture(const std::string& path, int sampleRate, const std::vector<InputIdentity>& inputs = {});
  WavCapture(const WavCapture&) = delete;
  WavCapture& operator=(const WavCapture&) = delete;

  // Render thread: never blocks.
  void tap(const float* samples, std::size_t count) noexcept { ring_.write(samples, count); }
  // Control thread: moves what has arrived into the file, and now and then its length into the header.
  void drain();
  // Drains and finishes the file; throws if a write failed or samples were lost.
  void finish();
  std::uint64_t framesWritten() const { return file_.framesWritten(); }

 private:
  std::string path_;
  SampleRing ring_;
  SampleWriter file_;
  std::chrono::steady_clock::time_point headerWritten_;
};

}  // namespace kelvane::cli
