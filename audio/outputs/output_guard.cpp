/*
 * Turns the render thread's counters into a warning that is given out once.
 */
#include "audio/outputs/output_guard.h"

namespace kelvane::audio {

std::string OutputGuard::takeWarning() {
  const std::uint64_t silenced = silencedSamples(), limited = limitedSamples();
  // A call made before anything was changed returns before the exchange, so it does not use up the
  // one warning.
  if ((silenced == 0 && limited == 0) || warned_.exchange(true)) return {};
  std::string what;
  if (silenced > 0) what = "samples that were not finite numbers went out as silence";
  if (limited > 0) what += std::string(what.empty() ? "" : ", and ") + "samples beyond full scale were limited to it";
  return "warning: the sound was too loud for the output: " + what +
         " (from then on; lower the master volume, the levels or the accent)";
}

}  // namespace kelvane::audio
