#pragma once
// How the render thread spent its quanta, told apart from how the machine treated it: CPU time per
// quantum (which a busy machine does not inflate: time spent preempted is not counted) against the
// quantum's length, and waits (voluntary context switches: a sleep, a lock taken by another thread,
// blocking I/O), which a render must never make. A render that is too slow or that waits is ours
// to fix; an underrun with neither is the machine's.
#include <atomic>
#include <cstdint>
#include <string>

#include "audio/outputs/time_histogram.h"

namespace kelvane::audio {

struct RenderTimingReport {
  double quantumSeconds = 0;   // the budget of one quantum
  std::uint64_t quanta = 0;    // quanta rendered
  std::uint64_t overBudget = 0;  // quanta whose render took more CPU time than the quantum lasts
  std::uint64_t waits = 0;     // voluntary context switches inside renders that did not fault
  double worstCpuSeconds = 0;  // the most CPU time one quantum took
  double totalCpuSeconds = 0;
  double medianCpuSeconds = 0, p999CpuSeconds = 0;  // of CPU time per quantum, as their bins' upper edges
  // Wall time per quantum: the CPU time and whatever kept the thread from running (preemption, a
  // page brought in, a wait). Far above the CPU time, it is the machine's doing, not the render's.
  double medianWallSeconds = 0, p999WallSeconds = 0, worstWallSeconds = 0;
  std::uint64_t underruns = 0;  // quanta the output did not get in time (the output's own count)
  std::uint64_t faults = 0;     // page faults inside renders (memory touched for the first time)
  std::uint64_t pagingWaits = 0;  // waits in quanta that also faulted: the kernel bringing pages in
  std::uint64_t worstQuantum = 0, worstQuantumFaults = 0;  // which quantum was the worst, and its faults

  // One line for people: "render thread: 1875 quanta, CPU time per quantum mean 0.041 ms, median
  // 0.038, p99.9 0.120, worst 0.380 ms of 2.667 ms (quantum 3, 0 page faults); wall time per quantum
  // median 0.040, p99.9 0.150, worst 0.420 ms; 0 over it, 0 waits, 2 page faults (0 waits while
  // paging); 0 underruns".
  std::string describe() const;
};

// Kept by an output around each renderQuantum call, on the render thread; read from any thread.
class RenderTiming {
 public:
  explicit RenderTiming(double quantumSeconds) : quantumSeconds_(quantumSeconds) {}
  // Before the render thread starts: an output that learns its rate late.
  void setQuantumSeconds(double seconds) { quantumSeconds_ = seconds; }

  // Render thread, around one quantum. Three clock and usage readings each; nothing allocated,
  // nothing locked.
  void beginQuantum() noexcept;
  void endQuantum() noexcept;
  // Any thread: the output did not get a quantum in time.
  void countUnderrun() noexcept { underruns_.fetch_add(1, std::memory_order_relaxed); }

  RenderTimingReport report() const;

 private:
  double quantumSeconds_;
  // Render-thread readings at the start of the quantum in progress.
  std::int64_t cpuAtBeginNs_ = 0, wallAtBeginNs_ = 0;
  long waitsAtBegin_ = 0, faultsAtBegin_ = 0;

  std::atomic<std::uint64_t> quanta_{0}, overBudget_{0}, waits_{0}, underruns_{0}, faults_{0}, pagingWaits_{0},
      worstQuantum_{0};
  std::atomic<long> worstFaults_{0};
  std::atomic<std::int64_t> worstCpuNs_{0}, totalCpuNs_{0}, worstWallNs_{0};
  TimeHistogram cpu_, wall_;
};

}  // namespace kelvane::audio
