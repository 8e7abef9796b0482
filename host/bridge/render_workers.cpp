#include "host/bridge/render_workers.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace kelvane::bridge {

RenderWorkers::RenderWorkers(Post post, std::size_t threads) : post_(std::move(post)), maxThreads_(std::max<std::size_t>(1, threads)) {}

RenderWorkers::~RenderWorkers() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    queue_.clear();
  }
  batch_.request_stop();
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  alive_.reset();
}

std::size_t RenderWorkers::defaultThreadCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 1;
}

void RenderWorkers::submit(Work work) {
  bool startOne = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(work), batch_.get_token()});
    startOne = idle_ < queue_.size() && threads_.size() < maxThreads_;
  }
  if (startOne) threads_.emplace_back([this] { workLoop(); });
  wake_.notify_one();
}

void RenderWorkers::stopAll() {
  batch_.request_stop();
  batch_ = std::stop_source();
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  // `dropped` goes here, outside the lock, with every request it holds.
}

void RenderWorkers::workLoop() {
  // Below the live render thread and the control loop; this thread only.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kNiceness);
  pthread_setname_np(pthread_self(), "kelvane-render");
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    --idle_;
    if (closing_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::function<void()> done;
    try {
      done = job.work(job.stop);
    } catch (...) {
      // Work answers its own failures; nothing may end the thread.
    }
    job.work = nullptr;  // its copies of the input go now, on this thread
    // A render stopped early freed much at once: given back to the system now, not when this
    // thread's heap happens to shrink.
    if (job.stop.stop_requested()) malloc_trim(0);
    post_([alive = aliveWeak_, done = std::move(done)] {
      if (alive.lock() && done) done();
    });
    lock.lock();
  }
}

}  // namespace kelvane::bridge
