#pragma once
// Real-time scheduling for the render thread: SCHED_FIFO where the system allows it (root, or a
// user whose RLIMIT_RTPRIO is above 0, as PAM's limits.conf grants an audio group). Where it is
// refused the thread renders at normal priority, and a busy machine can make it late: that is said
// once, with the reason, so the user knows what to change. (rtkit, which grants the same through
// D-Bus, is not asked: the render thread must not wait on a message bus.)
#include <atomic>
#include <string>

namespace kelvane::audio {

// Below JACK's own threads (which a server started with real-time runs at 70 and up) and above
// PulseAudio's (5): the render feeds the server and must not be starved by it.
inline constexpr int kRenderThreadPriority = 10;

class RealtimePriority {
 public:
  // On the render thread, once, before its first quantum: two system calls, nothing allocated.
  void request() noexcept;
  // On the render thread: back to normal priority (a thread that no longer renders but may spin).
  void drop() noexcept;
  // Any thread: "real-time priority 10 (SCHED_FIFO)", "refused: …", or empty before request().
  std::string describe() const;

 private:
  // 0 not asked, > 0 the priority granted, < 0 the error (-errno); rlimit_ the limit seen.
  std::atomic<int> result_{0};
  std::atomic<long> rlimit_{0};
};

}  // namespace kelvane::audio
