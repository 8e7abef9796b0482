/*
 * Measures each render quantum by CPU time, wall time, and the context switches and page faults
 * charged to the thread. beginQuantum takes the readings and endQuantum subtracts them, so the two
 * must be called as a pair on one thread. The differences go into relaxed atomic totals, worst
 * cases and two histograms, which report copies into a plain struct and describe turns into text.
 */
#include "audio/outputs/render_timing.h"

#include <sys/resource.h>
#include <time.h>

#include <cstdio>

namespace kelvane::audio {

namespace {

// The seconds are widened before the multiplication, so the product is worked out in 64 bits: 2 s
// and 5 ns give 2,000,000,005. The clock covers the calling thread alone, so readings from two
// threads can't be subtracted.
std::int64_t threadCpuNs() noexcept {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t wallNs() noexcept {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct ThreadCounts {
  long waits = 0;   // voluntary context switches: each a time the thread gave up the processor to wait
  long faults = 0;  // page faults, minor and major
};

// These totals run from the thread's start; only the difference between two calls describes a
// quantum.
ThreadCounts threadCounts() noexcept {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return {usage.ru_nvcsw, usage.ru_minflt + usage.ru_majflt};
}

}  // namespace

// Reads the usage counts first and the CPU clock last, and endQuantum goes in reverse, so the
// getrusage calls at both ends stay out of both measured times.
void RenderTiming::beginQuantum() noexcept {
  const ThreadCounts counts = threadCounts();
  waitsAtBegin_ = counts.waits;
  faultsAtBegin_ = counts.faults;
  wallAtBeginNs_ = wallNs();
  cpuAtBeginNs_ = threadCpuNs();
}

void RenderTiming::endQuantum() noexcept {
  const std::int64_t cpu = threadCpuNs() - cpuAtBeginNs_;
  const std::int64_t wall = wallNs() - wallAtBeginNs_;
  const ThreadCounts counts = threadCounts();
  const long waits = counts.waits - waitsAtBegin_, faults = counts.faults - faultsAtBegin_;
  // Only this thread writes these counters: plain loads and stores keep them lock-free and cheap.
  auto add = [](auto& counter, auto amount) {
    counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
  };
  // Taken before the increment, so quanta are numbered from 0.
  const std::uint64_t index = quanta_.load(std::memory_order_relaxed);
  add(quanta_, 1u);
  add(totalCpuNs_, cpu);
  // Strictly greater: among equal worst times the earliest quantum keeps its number and fault
  // count.
  if (cpu > worstCpuNs_.load(std::memory_order_relaxed)) {
    worstCpuNs_.store(cpu, std::memory_order_relaxed);
    worstQuantum_.store(index, std::memory_order_relaxed);
    worstFaults_.store(faults, std::memory_order_relaxed);
  }
  if (wall > worstWallNs_.load(std::memory_order_relaxed)) worstWallNs_.store(wall, std::memory_order_relaxed);
  cpu_.record(cpu);
  wall_.record(wall);
  if (static_cast<double>(cpu) > quantumSeconds_ * 1e9) add(overBudget_, 1u);
  // A page fault may wait for the kernel to bring a page in (first touches of code and data, a
  // machine short of memory): waits in such a quantum are told apart from a render that blocks.
  if (waits > 0) add(faults > 0 ? pagingWaits_ : waits_, static_cast<std::uint64_t>(waits));
  // Added whether or not the thread waited: 3 waits and 2 faults add 3 to pagingWaits_ and 2 here,
  // leaving waits_ alone.
  if (faults > 0) add(faults_, static_cast<std::uint64_t>(faults));
}

// Each figure is loaded on its own, so a report taken during endQuantum may mix two quanta.
// Quantiles are bin edges while the worst is exact: after a single quantum of 41,200 ns the median
// reads 0.042 ms, above the worst of 0.0412 ms.
RenderTimingReport RenderTiming::report() const {
  return {.quantumSeconds = quantumSeconds_,
          .quanta = quanta_.load(std::memory_order_relaxed),
          .overBudget = overBudget_.load(std::memory_order_relaxed),
          .waits = waits_.load(std::memory_order_relaxed),
          .worstCpuSeconds = static_cast<double>(worstCpuNs_.load(std::memory_order_relaxed)) * 1e-9,
          .totalCpuSeconds = static_cast<double>(totalCpuNs_.load(std::memory_order_relaxed)) * 1e-9,
          .medianCpuSeconds = cpu_.quantileSeconds(0.5),
          .p999CpuSeconds = cpu_.quantileSeconds(0.999),
          .medianWallSeconds = wall_.quantileSeconds(0.5),
          .p999WallSeconds = wall_.quantileSeconds(0.999),
          .worstWallSeconds = static_cast<double>(worstWallNs_.load(std::memory_order_relaxed)) * 1e-9,
          .underruns = underruns_.load(std::memory_order_relaxed),
          .faults = faults_.load(std::memory_order_relaxed),
          .pagingWaits = pagingWaits_.load(std::memory_order_relaxed),
          .worstQuantum = worstQuantum_.load(std::memory_order_relaxed),
          .worstQuantumFaults = static_cast<std::uint64_t>(worstFaults_.load(std::memory_order_relaxed))};
}

std::string RenderTimingReport::describe() const {
  char line[512];
  // Before the first quantum the mean is 0 instead of a division by zero.
  const double meanMs = quanta ? totalCpuSeconds / static_cast<double>(quanta) * 1000 : 0;
  std::snprintf(line, sizeof line,
                "render thread: %llu quanta, CPU time per quantum mean %.3f ms, median %.3f, p99.9 %.3f, worst %.3f ms "
                "of %.3f ms (quantum %llu, %llu page faults); wall time per quantum median %.3f, p99.9 %.3f, worst "
                "%.3f ms; %llu over it, %llu waits, %llu page faults (%llu waits while paging); %llu underruns",
                static_cast<unsigned long long>(quanta), meanMs, medianCpuSeconds * 1000, p999CpuSeconds * 1000,
                worstCpuSeconds * 1000, quantumSeconds * 1000, static_cast<unsigned long long>(worstQuantum),
                static_cast<unsigned long long>(worstQuantumFaults), medianWallSeconds * 1000, p999WallSeconds * 1000,
                worstWallSeconds * 1000, static_cast<unsigned long long>(overBudget),
                static_cast<unsigned long long>(waits), static_cast<unsigned long long>(faults),
                static_cast<unsigned long long>(pagingWaits), static_cast<unsigned long long>(underruns));
  return line;
}

}  // namespace kelvane::audio
