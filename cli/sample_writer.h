#pragma once
// Where rendered samples go: a sound file in any OutputFormat. Writes to a temporary file and
// puts it in place only when commit() is called, so a failed render leaves any earlier file
// untouched: beside the target for a regular file (then renamed over it); in the temporary folder
// for standard output ("-") and for targets that are not regular files (then copied into them).
// Counts the peak and the samples beyond full scale of what it wrote.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/output_format.h"

struct sf_private_tag;

namespace kelvane::cli {

struct OutputSettings {
  std::string path;  // "-" for standard output
  OutputFormat format;
  int sampleRate = 48000;
};

class SampleWriter {
 public:
  // Throws std::runtime_error naming the target and the system's reason.
  explicit SampleWriter(const OutputSettings& settings);
  ~SampleWriter();  // discards unless committed
  SampleWriter(const SampleWriter&) = delete;
  SampleWriter& operator=(const SampleWriter&) = delete;

  void write(const float* samples, std::size_t frames);
  // Finishes the file and puts it in place (or copies it to standard output or the target).
  void commit();

  // What people call the target: its path, or "standard output".
  std::string targetName() const;
  const OutputSettings& settings() const { return settings_; }
  std::uint64_t framesWritten() const { return frames_; }
  float peak() const { return peak_; }
  // Samples beyond ±1: clipped when the format holds integers, kept otherwise.
  std::uint64_t beyondFullScale() const { return beyond_; }

 private:
  enum class Target { File, StandardOutput, Other };
  void finishEncoding();
  void writeWavSamples(const float* samples, std::size_t frames);
  void copyTemporaryTo(std::FILE* out, const std::string& name);

  OutputSettings settings_;
  Target target_ = Target::File;
  std::filesystem::path temporary_;
  std::FILE* file_ = nullptr;           // Wav and RawFloat
  sf_private_tag* sndfile_ = nullptr;   // Sndfile
  std::vector<std::uint8_t> encoded_;   // PCM samples on their way to the file
  bool committed_ = false;
  std::uint64_t frames_ = 0;
  std::uint64_t beyond_ = 0;
  float peak_ = 0;
};

}  // namespace kelvane::cli
