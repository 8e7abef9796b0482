/*
 * Holds a whole render on disk so that its peak can be known before the final file is written.
 * Samples go in as raw floats through write(), and replay() hands them to a sink such as
 * ScaledWriter, which applies the gain and passes them to a SampleWriter.
 */
#include "audiofile/staged_samples.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "audiofile/temporary_files.h"

namespace kelvane::cli {
namespace {

std::string reason() { return std::strerror(errno); }

}  // namespace

// fd_ is opened from folder_, so the two must stay declared in that order.
StagedSamples::StagedSamples() : folder_(temporaryFolder()), fd_(openNamelessFile(folder_)) {
  if (fd_ < 0)
    throw std::runtime_error("cannot make a temporary file in " + folder_ + " to normalise the render in: " + reason() +
                             " (TMPDIR names the folder for temporary files)");
  out_.emplace(fd_, "the render's temporary copy in " + folder_ + " (kept to normalise it; TMPDIR names the folder)",
               false);
}

StagedSamples::~StagedSamples() {
  out_.reset();
  ::close(fd_);
}

void StagedSamples::write(const float* samples, std::size_t frames) { out_->write(samples, frames * sizeof(float)); }

void StagedSamples::replay(const std::function<void(const float* samples, std::size_t frames)>& sink) {
  // The read below goes to the descriptor, so samples still in the writer's buffer would be
  // missed.
  out_->flush();
  std::vector<float> block(1 << 14);
  std::uint64_t offset = 0;
  for (;;) {
    // pread leaves the file's own offset alone, so replaying does not disturb where writing goes
    // on.
    const ssize_t n = ::pread(fd_, block.data(), block.size() * sizeof(float), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read back the render's temporary copy in " + folder_ + ": " + reason());
    if (n == 0) break;
    offset += static_cast<std::uint64_t>(n);
    // The block is reused, so the sink must not keep the pointer.
    sink(block.data(), static_cast<std::size_t>(n) / sizeof(float));
  }
}

void ScaledWriter::operator()(const float* samples, std::size_t frames) {
  if (gain_ == 1) return writer_.write(samples, frames);
  scaled_.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) scaled_[i] = samples[i] * gain_;
  writer_.write(scaled_.data(), frames);
}

}  // namespace kelvane::cli
