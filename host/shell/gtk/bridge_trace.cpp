/*
 * Appends timing lines to the file named by the environment; without a file that opens there is no
 * BridgeTrace object, so file_ is never null in one.
 */
#include "host/shell/gtk/bridge_trace.hpp"

#include <glib.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace kelvane::shell::gtk {

std::unique_ptr<BridgeTrace> BridgeTrace::fromEnvironment() {
  const char* path = g_getenv("KELVANE_BRIDGE_TRACE");
  if (!path || !*path) return nullptr;
  std::FILE* file = std::fopen(path, "a");
  if (!file) {
    std::fprintf(stderr, "kelvane: cannot open the bridge trace %s: %s\n", path, std::strerror(errno));
    return nullptr;
  }
  std::setvbuf(file, nullptr, _IOLBF, 0);  // whole lines, readable while the program runs
  return std::unique_ptr<BridgeTrace>(new BridgeTrace(file));
}

BridgeTrace::~BridgeTrace() { std::fclose(file_); }

void BridgeTrace::applied(std::string_view kind) {
  std::fprintf(file_, "applied %lld %.*s\n", static_cast<long long>(g_get_real_time()), static_cast<int>(kind.size()),
               kind.data());
}

void BridgeTrace::light(int step, double stepTime, double audioNow) {
  const gint64 now = g_get_real_time();
  // Carries the step's distance on the audio clock over to the wall clock: stepTime 2.50 at
  // audioNow 2.48 lies 20,000 microseconds after now, and a step already begun gives a start
  // before it.
  const auto stepStart = static_cast<long long>(std::llround(static_cast<double>(now) + (stepTime - audioNow) * 1e6));
  std::fprintf(file_, "light %lld %d %lld\n", static_cast<long long>(now), step, stepStart);
}

}  // namespace kelvane::shell::gtk
