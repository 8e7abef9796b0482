#include "instruments/primitives.h"

#include <cmath>

#include "instruments/instrument_state.h"
#include "instruments/random_source.h"

namespace kelvane::audio {

namespace {
// One second of noise per context, filled at its first noise source and never refilled.
std::shared_ptr<AudioBuffer> noiseBuffer(BaseAudioContext& context) {
  auto& cached = instrumentStateOf(context).noiseBuffer;
  if (!cached) {
    const auto frames = static_cast<std::size_t>(std::lround(context.sampleRate()));
    auto buffer = context.createBuffer(1, frames, context.sampleRate());
    for (float& sample : buffer->getChannelData(0)) sample = static_cast<float>(2 * randomUnit(context) - 1);
    cached = std::move(buffer);
  }
  return cached;
}
}  // namespace

std::shared_ptr<AudioBufferSourceNode> makeNoise(BaseAudioContext& context, double start, double stop) {
  // Whole frames: a read between two frames would average neighbouring samples, a low-pass filter
  // that dulls the noise by however far between frames the random offset and the start time fall.
  auto source = context.createBufferSource({.buffer = noiseBuffer(context), .loop = true, .readsWholeFrames = true});
  source->start(start, randomUnit(context));
  source->stop(stop);
  return source;
}

}  // namespace kelvane::audio
