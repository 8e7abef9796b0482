#pragma once
// The output a live context plays through when the program gives none: the sound device, or,
// when no device opens, the null output at the same pace (said once on standard error).
#include <memory>

#include "audio/outputs/audio_output.h"
#include "audio/outputs/device_output.h"

namespace kelvane::audio {

std::unique_ptr<AudioOutput> openDeviceOrNullOutput(const DeviceOutputOptions& options = {});

}  // namespace kelvane::audio
