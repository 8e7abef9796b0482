#pragma once
// Samples kept whole in a nameless temporary file (in $TMPDIR, else /tmp; messages name the folder,
// where a full disk needs room made), for a render that must be seen whole (its peak)
// before it is written; and a writer that scales them on their way into the file.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audiofile/fd_writer.h"
#include "audiofile/sample_writer.h"

namespace kelvane::cli {

class StagedSamples {
 public:
  // Throws std::runtime_error when no temporary file can be had.
  StagedSamples();
  ~StagedSamples();
  StagedSamples(const StagedSamples&) = delete;
  StagedSamples& operator=(const StagedSamples&) = delete;

  void write(const float* samples, std::size_t frames);
  // Hands the samples back from the start, a block at a time.
  void replay(const std::function<void(const float* samples, std::size_t frames)>& sink);

 private:
  std::string folder_;
  int fd_;
  std::optional<FdWriter> out_;
};

// Writes samples scaled by a gain (1 leaves them exactly as they are).
class ScaledWriter {
 public:
  ScaledWriter(SampleWriter& writer, float gain) : writer_(writer), gain_(gain) {}
  void operator()(const float* samples, std::size_t frames);

 private:
  SampleWriter& writer_;
  float gain_;
  std::vector<float> scaled_;
};

}  // namespace kelvane::cli
