/*
 * Finds once which kernel forms the processor can run, then publishes one form's table through an
 * atomic pointer that starts null. The first use picks the widest allowed form, and useSimdPath()
 * can replace it later. Both end in the same two stores, one for the path reported and one for the
 * table used.
 */
#include "audio/dsp/simd_path.h"

#include <array>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <string_view>

#include "audio/dsp/dsp_kernels.h"

namespace kelvane::audio {
namespace {

bool processorHasAvx2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

struct Paths {
  std::array<SimdPath, 2> list{};
  std::size_t count = 0;
};

const Paths& paths() {
  static const Paths found = [] {
    Paths p;
    // Portable goes in first, so the list is never empty and its last entry is the widest.
    p.list[p.count++] = SimdPath::Portable;
    if (processorHasAvx2()) p.list[p.count++] = SimdPath::Avx2;
    return p;
  }();
  return found;
}

SimdPath widestAllowed() {
  const char* forced = std::getenv("KELVANE_SIMD");
  if (forced && std::string_view(forced) == "portable") return SimdPath::Portable;
  return paths().list[paths().count - 1];
}

std::atomic<SimdPath> activePath{SimdPath::Portable};

}  // namespace

std::atomic<const DspKernels*> detail::activeKernelTable{nullptr};

std::string_view toString(SimdPath path) { return path == SimdPath::Avx2 ? "avx2" : "portable"; }

std::span<const SimdPath> availableSimdPaths() { return {paths().list.data(), paths().count}; }

const DspKernels& kernelsFor(SimdPath path) {
#if defined(__x86_64__)
  if (path == SimdPath::Avx2) {
    assert(paths().count > 1);
    return avx2::kernels();
  }
#endif
  (void)path;
  return portable::kernels();
}

void useSimdPath(SimdPath path) {
  activePath.store(path, std::memory_order_relaxed);
  // Stored after the path and with release order, so a thread that acquires this pointer also sees
  // the path.
  detail::activeKernelTable.store(&kernelsFor(path), std::memory_order_release);
}

SimdPath activeSimdPath() {
  // Forces the first choice if none was made; until then activePath holds only its initial
  // Portable.
  activeKernels();
  return activePath.load(std::memory_order_relaxed);
}

const DspKernels& detail::chooseKernels() {
  // First use: every thread that races here chooses the same path.
  useSimdPath(widestAllowed());
  return *activeKernelTable.load(std::memory_order_acquire);
}

}  // namespace kelvane::audio
