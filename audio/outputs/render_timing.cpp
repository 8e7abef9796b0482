#include "audio/outputs/render_timing.h"

#include <sys/resource.h>
#include <time.h>

#include <cstdio>

namespace kelvane::audio {

namespace {

std::int64_t threadCpuNs() noexcept {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// This thread's voluntary context switches so far: each is a time it gave up the processor to wait.
long threadWaits() noexcept {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

}  // namespace

void RenderTiming::beginQuantum() noexcept {
  switchesAtBegin_ = threadWaits();
  cpuAtBeginNs_ = threadCpuNs();
}

void RenderTiming::endQuantum() noexcept {
  const std::int64_t cpu = threadCpuNs() - cpuAtBeginNs_;
  const long waits = threadWaits() - switchesAtBegin_;
  // Only this thread writes these counters: plain loads and stores keep them lock-free and cheap.
  quanta_.store(quanta_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  totalCpuNs_.store(totalCpuNs_.load(std::memory_order_relaxed) + cpu, std::memory_order_relaxed);
  if (cpu > worstCpuNs_.load(std::memory_order_relaxed)) worstCpuNs_.store(cpu, std::memory_order_relaxed);
  if (static_cast<double>(cpu) > quantumSeconds_ * 1e9) {
    overBudget_.store(overBudget_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  if (waits > 0) waits_.store(waits_.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(waits), std::memory_order_relaxed);
}

RenderTimingReport RenderTiming::report() const {
  return {.quantumSeconds = quantumSeconds_,
          .quanta = quanta_.load(std::memory_order_relaxed),
          .overBudget = overBudget_.load(std::memory_order_relaxed),
          .waits = waits_.load(std::memory_order_relaxed),
          .worstCpuSeconds = static_cast<double>(worstCpuNs_.load(std::memory_order_relaxed)) * 1e-9,
          .totalCpuSeconds = static_cast<double>(totalCpuNs_.load(std::memory_order_relaxed)) * 1e-9,
          .underruns = underruns_.load(std::memory_order_relaxed)};
}

std::string RenderTimingReport::describe() const {
  char line[256];
  const double meanMs = quanta ? totalCpuSeconds / static_cast<double>(quanta) * 1000 : 0;
  std::snprintf(line, sizeof line,
                "render thread: %llu quanta, CPU time per quantum mean %.3f ms, worst %.3f ms of %.3f ms, "
                "%llu over it, %llu waits; %llu underruns",
                static_cast<unsigned long long>(quanta), meanMs, worstCpuSeconds * 1000, quantumSeconds * 1000,
                static_cast<unsigned long long>(overBudget), static_cast<unsigned long long>(waits),
                static_cast<unsigned long long>(underruns));
  return line;
}

}  // namespace kelvane::audio
