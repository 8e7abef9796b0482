/*
 * Gives each channel its own zero-filled, reference-counted vector, which control code writes
 * through spans and a playing source can hold on to after the buffer is gone.
 */
#include "audio/webaudio/audio_buffer.h"

#include <cmath>
#include <string>

#include "audio/dsp/sample_rates.h"
#include "audio/webaudio/errors.h"

namespace kelvane::audio {

AudioBuffer::AudioBuffer(unsigned numberOfChannels, std::size_t length, float sampleRate)
    : length_(length), sampleRate_(sampleRate) {
  if (numberOfChannels < 1 || numberOfChannels > 32)
    throw NotSupportedError("createBuffer: the number of channels must be 1 to 32 (got " +
                            std::to_string(numberOfChannels) + ")");
  if (length < 1) throw NotSupportedError("createBuffer: the length must be at least one frame");
  if (!isSupportedSampleRate(sampleRate))
    throw NotSupportedError("createBuffer: the sample rate must be 3000 to 768000 Hz (got " +
                            std::to_string(sampleRate) + ")");
  for (unsigned c = 0; c < numberOfChannels; ++c)
    channels_.push_back(std::make_shared<std::vector<float>>(length, 0.0f));
}

std::span<float> AudioBuffer::getChannelData(unsigned channel) {
  // Channels count from 0: with two channels, 0 and 1 pass and 2 throws.
  if (channel >= channels_.size())
    throw IndexSizeError("AudioBuffer.getChannelData: no channel " + std::to_string(channel) +
                         " in a buffer of " + std::to_string(channels_.size()));
  // The span owns nothing; it stays valid only while the buffer or a holder of channelStorage()
  // lives.
  return *channels_[channel];
}

std::span<const float> AudioBuffer::getChannelData(unsigned channel) const {
  // Casting const away works because the other overload modifies no member.
  return const_cast<AudioBuffer*>(this)->getChannelData(channel);
}

std::shared_ptr<const std::vector<float>> AudioBuffer::channelStorage(unsigned channel) const {
  getChannelData(channel);  // checks the index
  // Copies the pointer, not the samples, so later writes through getChannelData() reach the holder
  // too.
  return channels_[channel];
}

}  // namespace kelvane::audio
