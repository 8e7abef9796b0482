/*
 * Opens the audio output first, then creates the shared live context that plays through it.
 */
#include "host/bridge/live_context.hpp"

#include "audio/outputs/device_or_null_output.h"

namespace kelvane::bridge {

std::shared_ptr<audio::AudioContext> makeLiveContextOnDevice() {
  return audio::AudioContext::create({.output = audio::openDeviceOrNullOutput()});
}

}  // namespace kelvane::bridge
