#pragma once
// Whether the render thread kept up, from its own account (the line `kelvane play` prints, or the
// output's report): a render must never wait, and its CPU time per quantum must stay within the
// quantum. One quantum in 500 may go over: a virtual machine's host can take the processor from
// a thread without the guest knowing, and that time is charged to the thread; a render that is too
// slow goes over far more often than that. A short run (under 500 quanta) may have one such quantum. Under a sanitizer the render thread runs the sanitizer's
// runtime too, whose own locks (ThreadSanitizer's, on first touches of synchronised memory and when
// its traces fill) may make it wait now and then; there waits are held to the same one in 500.
#include <cstdint>
#include <regex>
#include <string>

namespace kelvane::live_test {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerRuntime = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
inline constexpr bool kSanitizerRuntime = true;
#else
inline constexpr bool kSanitizerRuntime = false;
#endif
#else
inline constexpr bool kSanitizerRuntime = false;
#endif

struct RenderAccount {
  bool found = false;
  std::uint64_t quanta = 0, overBudget = 0, waits = 0;
  std::string line;
};

// The numbers of "render thread: N quanta, ... O over it, W waits" in a program's standard error.
inline RenderAccount readRenderAccount(const std::string& text) {
  static const std::regex line(R"(render thread: (\d+) quanta, .* (\d+) over it, (\d+) waits[^\n]*)");
  std::smatch m;
  if (!std::regex_search(text, m, line)) return {};
  return {true, std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]), m[0]};
}

// Empty when it kept up; otherwise what went wrong, for a failure message.
inline std::string renderFault(std::uint64_t quanta, std::uint64_t overBudget, std::uint64_t waits) {
  if (quanta == 0) return "the render thread rendered nothing";
  if (kSanitizerRuntime ? waits * 500 > quanta : waits > 0)
    return "the render thread waited " + std::to_string(waits) + " times";
  if (overBudget > 1 && overBudget * 500 > quanta)
    return std::to_string(overBudget) + " of " + std::to_string(quanta) +
           " quanta took more CPU time to render than they last";
  return {};
}

}  // namespace kelvane::live_test
