#pragma once
// Sample memory (W3C Web Audio AudioBuffer): channels of float samples at a rate.
// Write the samples before a source starts playing them; playback reads them as they are.
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace kelvane::audio {

class AudioBuffer {
 public:
  // Checks the arguments as createBuffer() does: 1 to 32 channels, at least one frame,
  // a rate from 3000 to 768000 Hz.
  AudioBuffer(unsigned numberOfChannels, std::size_t length, float sampleRate);

  unsigned numberOfChannels() const { return static_cast<unsigned>(channels_.size()); }
  std::size_t length() const { return length_; }
  float sampleRate() const { return sampleRate_; }
  double duration() const { return static_cast<double>(length_) / sampleRate_; }

  std::span<float> getChannelData(unsigned channel);
  std::span<const float> getChannelData(unsigned channel) const;

  // Shared with the render side so a playing source keeps the samples alive.
  std::shared_ptr<const std::vector<float>> channelStorage(unsigned channel) const;

 private:
  std::vector<std::shared_ptr<std::vector<float>>> channels_;
  std::size_t length_;
  float sampleRate_;
};

}  // namespace kelvane::audio
