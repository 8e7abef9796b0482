#pragma once
// Graph changes from the control thread to the render thread: a fixed ring of small, trivially
// copyable commands (one producer, one consumer). Neither side allocates or locks.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

namespace kelvane::audio::render {

class Graph;

// One cache line each: the render thread reads a slot the control thread has just written, and a
// slot across two lines would cost two transfers between the cores.
struct alignas(64) Command {
  static constexpr std::size_t kPayloadBytes = 56;
  void (*apply)(Graph&, const void* payload) = nullptr;
  alignas(8) std::array<std::byte, kPayloadBytes> payload{};

  template <class F>
  static Command make(const F& f) {
    static_assert(std::is_trivially_copyable_v<F>, "commands are copied byte for byte");
    static_assert(sizeof(F) <= kPayloadBytes && alignof(F) <= 8, "command payload too large");
    Command c;
    std::memcpy(c.payload.data(), &f, sizeof(F));
    // The bytes are a valid F: F is trivially copyable and the payload suitably aligned.
    c.apply = [](Graph& g, const void* p) { (*std::launder(reinterpret_cast<const F*>(p)))(g); };
    return c;
  }
};

class CommandRing {
 public:
  explicit CommandRing(std::size_t capacityPowerOfTwo = 1u << 15)
      : slots_(capacityPowerOfTwo), mask_(capacityPowerOfTwo - 1) {}

  // Control thread. Waits (briefly, rarely) only when the render thread has fallen a full ring behind.
  void push(const Command& command) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    // The render thread's position is read again only when the ring looks full: reading it at
    // every push would pull its line away from the render thread while it drains.
    while (head - tailSeen_ > mask_) {
      tailSeen_ = tail_.load(std::memory_order_acquire);
      if (head - tailSeen_ > mask_) std::this_thread::yield();
    }
    slots_[head & mask_] = command;
    head_.store(head + 1, std::memory_order_release);
  }

  // Render thread: applies every command pushed so far. The slots ahead are asked for while one
  // is applied (they come from the control thread's core), and the position is published once,
  // at the end: the control thread waits on it only when the ring is full.
  void drain(Graph& graph) {
    constexpr std::size_t kLookAhead = 4;
    const std::size_t first = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    if (first == head) return;
    for (std::size_t k = 0; k < kLookAhead && first + k != head; ++k) __builtin_prefetch(&slots_[(first + k) & mask_]);
    for (std::size_t tail = first; tail != head; ++tail) {
      if (head - tail > kLookAhead) __builtin_prefetch(&slots_[(tail + kLookAhead) & mask_]);
      const Command& c = slots_[tail & mask_];
      c.apply(graph, c.payload.data());
    }
    tail_.store(head, std::memory_order_release);
  }

  // Any thread: commands applied so far.
  std::size_t applied() const { return tail_.load(std::memory_order_acquire); }

 private:
  std::vector<Command> slots_;
  const std::size_t mask_;
  alignas(64) std::atomic<std::size_t> head_{0};
  std::size_t tailSeen_ = 0;  // the control thread's last reading of tail_
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace kelvane::audio::render
