#pragma once
// A fixed queue of stamped messages from one producer thread (the MIDI input's) to one consumer
// (the control thread), without locks or allocation. When it is full the new message is dropped
// and counted: the input thread never waits.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "midi/short_message.h"

namespace kelvane::midi {

struct StampedMessage {
  double stamp = 0;  // when it arrived, s on the steady clock
  ShortMessage message;
};

template <std::size_t Capacity>
class MessageQueue {
  static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "a power of two");

 public:
  // Producer. False when full (the message is dropped and counted).
  bool push(const StampedMessage& item) noexcept {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == Capacity) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    slots_[tail & (Capacity - 1)] = item;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer.
  std::optional<StampedMessage> pop() noexcept {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    const StampedMessage item = slots_[head & (Capacity - 1)];
    head_.store(head + 1, std::memory_order_release);
    return item;
  }

  // Any thread: messages dropped because the queue was full, since the start.
  std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::array<StampedMessage, Capacity> slots_{};
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace kelvane::midi
