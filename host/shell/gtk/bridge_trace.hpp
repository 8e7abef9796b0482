#pragma once
// An optional trace of the bridge for timing measurements, off unless KELVANE_BRIDGE_TRACE names a
// file. One line per event, appended, times in microseconds since the epoch (g_get_real_time):
//   applied <now> <kind>                 a message from the page has been applied
//   light <now> <step> <step start>      a step light was sent to the page; the step's start on
//                                        the audio clock, brought to the same wall clock

#include <cstdio>
#include <memory>
#include <string_view>

namespace kelvane::shell::gtk {

class BridgeTrace {
 public:
  // The trace the environment asks for, or null (no tracing at all). A file that cannot be opened
  // is said on standard error, and the program runs untraced.
  static std::unique_ptr<BridgeTrace> fromEnvironment();
  ~BridgeTrace();
  BridgeTrace(const BridgeTrace&) = delete;
  BridgeTrace& operator=(const BridgeTrace&) = delete;

  void applied(std::string_view kind);
  // `stepTime` and `audioNow` are on the live context's clock, in seconds.
  void light(int step, double stepTime, double audioNow);

 private:
  explicit BridgeTrace(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

}  // namespace kelvane::shell::gtk
