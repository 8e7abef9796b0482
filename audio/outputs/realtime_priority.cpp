/*
 * Asks the kernel for SCHED_FIFO on the calling thread and keeps the outcome as one signed number,
 * from which describe() builds its text on other threads.
 */
#include "audio/outputs/realtime_priority.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvane::audio {

void RealtimePriority::request() noexcept {
  rlimit limit{};
  getrlimit(RLIMIT_RTPRIO, &limit);
  // A limit of 5 leads to priority 5, and one of 95 to kRenderThreadPriority, 10. A limit of 0
  // still asks for 10, in case the process is privileged.
  const long allowed = limit.rlim_cur == RLIM_INFINITY ? 99 : static_cast<long>(limit.rlim_cur);
  rlimit_.store(allowed, std::memory_order_relaxed);
  // A privileged process may go beyond its limit; an unprivileged one up to it.
  const int priority = allowed > 0 ? static_cast<int>(std::min<long>(allowed, kRenderThreadPriority)) : kRenderThreadPriority;
  sched_param param{};
  param.sched_priority = priority;
  // The system call itself, on this thread (0): pthread_setschedparam would take a lock of glibc's.
  const int error = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0 ? 0 : errno;
  // Stored last, with release, so a reader that acquires this result also sees the limit stored
  // above.
  result_.store(error == 0 ? priority : -error, std::memory_order_release);
}

void RealtimePriority::drop() noexcept {
  if (result_.load(std::memory_order_relaxed) <= 0) return;
  // SCHED_OTHER accepts only priority 0, which the zeroed param holds.
  sched_param param{};
  sched_setscheduler(0, SCHED_OTHER, &param);
}

std::string RealtimePriority::describe() const {
  const int result = result_.load(std::memory_order_acquire);
  if (result == 0) return {};
  if (result > 0) return "real-time priority " + std::to_string(result) + " (SCHED_FIFO)";
  return std::string("real-time scheduling refused (") + std::strerror(-result) + "; RLIMIT_RTPRIO is " +
         std::to_string(rlimit_.load(std::memory_order_relaxed)) +
         "): it renders at normal priority, so a busy machine can make it late (raise the user's rtprio limit, "
         "e.g. membership of the audio group, to grant it)";
}

}  // namespace kelvane::audio
