#pragma once
// Samples from the render thread to the control thread: a fixed ring of floats, one writer and
// one reader, neither of which waits, locks or allocates. A writer that finds the ring full drops
// the samples and counts them, so the reader can tell that what it got is incomplete.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvane::cli {

class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity) : buffer_(capacity) {}

  // Render thread.
  void write(const float* samples, std::size_t count) noexcept {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t free = buffer_.size() - (head - tail_.load(std::memory_order_acquire));
    if (count > free) {
      dropped_.fetch_add(count, std::memory_order_relaxed);
      return;
    }
    for (std::size_t i = 0; i < count; ++i) buffer_[(head + i) % buffer_.size()] = samples[i];
    head_.store(head + count, std::memory_order_release);
  }

  // Control thread: hands every sample written so far to `sink(const float*, std::size_t)`.
  template <class Sink>
  void drain(Sink&& sink) {
    std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    while (tail != head) {
      const std::size_t at = tail % buffer_.size();
      const std::size_t n = std::min(head - tail, buffer_.size() - at);
      sink(buffer_.data() + at, n);
      tail += n;
      tail_.store(tail, std::memory_order_release);
    }
  }

  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::vector<float> buffer_;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace kelvane::cli
