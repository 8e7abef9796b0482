#pragma once
// The process's resident memory, for benchmarks that show memory staying flat.
#include <fstream>
#include <unistd.h>

namespace kelvane::bench {

inline double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace kelvane::bench
