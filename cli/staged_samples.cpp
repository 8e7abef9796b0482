/*
 * Holds a render in a temporary file so that it can be played back into a sink later, and passes
 * samples to a writer with a gain applied. Samples are stored as raw floats, one per frame.
 */
#include "cli/staged_samples.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kelvane::cli {
namespace {

std::string reason() { return std::strerror(errno); }

}  // namespace

StagedSamples::StagedSamples() : file_(std::tmpfile()) {
  // The destructor closes file_ without a check, so a null one must not get past here.
  if (!file_) throw std::runtime_error("cannot make a temporary file to normalise in: " + reason());
}

StagedSamples::~StagedSamples() { std::fclose(file_); }

void StagedSamples::write(const float* samples, std::size_t frames) {
  if (std::fwrite(samples, sizeof(float), frames, file_) != frames)
    throw std::runtime_error("cannot keep the render in a temporary file: " + reason());
}

void StagedSamples::replay(const std::function<void(const float* samples, std::size_t frames)>& sink) {
  // Besides going back to the start, this is the repositioning that C requires between writing a
  // stream and reading it.
  std::rewind(file_);
  std::vector<float> block(1 << 14);
  std::size_t n;
  while ((n = std::fread(block.data(), sizeof(float), block.size(), file_)) > 0) sink(block.data(), n);
  // fread ends the loop with 0 at the end of the file and on an error alike; only ferror tells
  // them apart.
  if (std::ferror(file_)) throw std::runtime_error("cannot read back the temporary file: " + reason());
}

void ScaledWriter::operator()(const float* samples, std::size_t frames) {
  // A gain of exactly 1 hands the samples on without a copy.
  if (gain_ == 1) return writer_.write(samples, frames);
  scaled_.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) scaled_[i] = samples[i] * gain_;
  writer_.write(scaled_.data(), frames);
}

}  // namespace kelvane::cli
