#pragma once
// Worker threads for a grouped render: they take jobs in the order given. Stopping drops the jobs
// not yet begun and waits for the running ones; a job that renders watches stopping() to end early.
// The threads are named "kelvane-render" and keep the priority of the thread that made them, so a
// render asked for at a lower priority than live play stays below it.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvane::sequencer {

class RenderPool {
 public:
  explicit RenderPool(unsigned threads);
  ~RenderPool();
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  void submit(std::function<void()> job);
  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

 private:
  void work();
  void stop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace kelvane::sequencer
