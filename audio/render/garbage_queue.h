#pragma once
// Hands objects the render thread no longer needs back to the control thread, which deletes them:
// the render thread never frees memory. An intrusive lock-free queue (one producer, one consumer),
// so pushing never allocates.
#include <atomic>

namespace kelvane::audio::render {

struct Garbage {
  virtual ~Garbage() = default;
  std::atomic<Garbage*> nextGarbage{nullptr};
};

class GarbageQueue {
 public:
  GarbageQueue() : head_(&stub_), tail_(&stub_) {}
  GarbageQueue(const GarbageQueue&) = delete;
  GarbageQueue& operator=(const GarbageQueue&) = delete;
  ~GarbageQueue() { deleteAll(); }

  void push(Garbage* item) {
    item->nextGarbage.store(nullptr, std::memory_order_relaxed);
    Garbage* previous = head_.exchange(item, std::memory_order_acq_rel);
    previous->nextGarbage.store(item, std::memory_order_release);
  }

  // Deletes everything pushed so far; returns how many objects it deleted.
  int deleteAll() {
    int count = 0;
    while (Garbage* item = pop()) {
      delete item;
      ++count;
    }
    return count;
  }

 private:
  struct Stub final : Garbage {};

  Garbage* pop() {
    Garbage* tail = tail_;
    Garbage* next = tail->nextGarbage.load(std::memory_order_acquire);
    if (tail == &stub_) {
      if (!next) return nullptr;
      tail_ = next;
      tail = next;
      next = next->nextGarbage.load(std::memory_order_acquire);
    }
    if (next) {
      tail_ = next;
      return tail;
    }
    if (tail != head_.load(std::memory_order_acquire)) return nullptr;  // a push is under way
    push(&stub_);
    next = tail->nextGarbage.load(std::memory_order_acquire);
    if (next) {
      tail_ = next;
      return tail;
    }
    return nullptr;
  }

  // The render thread pushes at head_; the control thread, which looks for garbage after every
  // change it posts, reads from tail_: apart, the looking does not take head_'s line away.
  Stub stub_;
  alignas(64) std::atomic<Garbage*> head_;
  alignas(64) Garbage* tail_;
};

}  // namespace kelvane::audio::render
