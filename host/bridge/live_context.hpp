#pragma once
// The window's live context: on the sound device, or on the null output at the same pace when no
// device opens (the fallback is said once on standard error; nothing else is printed).

#include "audio/webaudio/audio_context.h"

#include <memory>

namespace kelvane::bridge {

std::shared_ptr<audio::AudioContext> makeLiveContextOnDevice();

}  // namespace kelvane::bridge
