/*
 * Runs submitted jobs on a fixed set of threads: submit queues a job under the mutex and wakes one
 * worker, and the workers loop in work until stop sets the flag.
 */
#include "sequencer/render_pool.h"

#include <pthread.h>

namespace kelvane::sequencer {

RenderPool::RenderPool(unsigned threads) {
  threads_.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "kelvane-render");
        work();
      });
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a thread that is still
    // joinable would terminate the program.
    stop();
    throw;
  }
}

RenderPool::~RenderPool() { stop(); }

void RenderPool::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a worker between its test and its wait cannot miss the wake-up.
    stopping_.store(true, std::memory_order_relaxed);
    jobs_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

void RenderPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void RenderPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping() || !jobs_.empty(); });
      if (stopping()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the mutex released, so other workers can take jobs meanwhile.
    job();
  }
}

}  // namespace kelvane::sequencer
