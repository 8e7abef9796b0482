#pragma once
// Where rendered samples go: a WAV file through libsndfile, or raw little-endian float32. Writes to
// a temporary file beside the target and puts it in place only when commit() is called, so a
// failed render leaves any earlier file untouched. "-" means standard output.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

struct sf_private_tag;

namespace kelvane::cli {

enum class SampleFormat { Wav, F32 };

struct OutputSettings {
  std::string path;                  // "-" for standard output
  SampleFormat format = SampleFormat::Wav;
  int bits = 32;                     // WAV only: 16 or 24 (PCM) or 32 (float)
  int sampleRate = 48000;
};

class SampleWriter {
 public:
  explicit SampleWriter(const OutputSettings& settings);  // throws std::runtime_error
  ~SampleWriter();                                        // discards unless committed
  SampleWriter(const SampleWriter&) = delete;
  SampleWriter& operator=(const SampleWriter&) = delete;

  void write(const float* samples, std::size_t frames);
  // Finishes the file and moves it into place (or copies it to standard output).
  void commit();
  // Samples beyond ±1 that a PCM format had to clip.
  std::size_t clipped() const { return clipped_; }

 private:
  void closeAll();

  OutputSettings settings_;
  std::filesystem::path temporary_;
  sf_private_tag* wav_ = nullptr;
  std::FILE* raw_ = nullptr;
  bool toStdout_ = false;
  bool committed_ = false;
  std::size_t clipped_ = 0;
};

}  // namespace kelvane::cli
