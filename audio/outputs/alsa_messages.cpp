/*
 * Installs an ALSA error handler that ignores its arguments; call_once lets concurrent callers
 * return only after it is set.
 */
#include "audio/outputs/alsa_messages.h"

#include <alsa/asoundlib.h>

#include <mutex>

namespace kelvane {
namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void silenceAlsaMessages() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&quietAlsa); });
}

}  // namespace kelvane
