#pragma once
// The threads that render what the page asks for, off the control loop: at most one fewer than the
// machine has cores (at least one), so the live render thread always finds a core, and each at a
// lower scheduling priority than the rest of the program. Started as work arrives.
//
// Work runs on a worker and returns what the control loop is to do with its result; that is handed
// to `post`, which runs it on the control loop. Everything here is called on the control loop.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace kelvane::bridge {

class RenderWorkers {
 public:
  // Runs a task on the control loop, later; called from any thread.
  using Post = std::function<void(std::function<void()> task)>;
  // Done on a worker; returns the part that runs on the control loop.
  using Work = std::function<std::function<void()>(std::stop_token stop)>;

  // How far below the program's priority the workers run (a nice value).
  static constexpr int kNiceness = 10;

  explicit RenderWorkers(Post post, std::size_t threads = defaultThreadCount());
  // Stops every worker (work in progress sees its stop token set; work not begun is dropped) and
  // waits for them. No returned part runs after this, even one already posted.
  ~RenderWorkers();
  RenderWorkers(const RenderWorkers&) = delete;
  RenderWorkers& operator=(const RenderWorkers&) = delete;

  void submit(Work work);
  // Sets the stop token of all work submitted so far and drops the work not yet begun (its copies
  // of its input go at once, and it never runs); work in progress still returns.
  void stopAll();

  // One fewer than the cores, at least one.
  static std::size_t defaultThreadCount();

 private:
  struct Job {
    Work work;
    std::stop_token stop;
  };
  void workLoop();

  Post post_;
  std::size_t maxThreads_;
  std::stop_source batch_;  // control loop only; replaced by stopAll

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;    // guarded by mutex_
  std::size_t idle_ = 0;     // guarded by mutex_
  bool closing_ = false;     // guarded by mutex_

  // Posted parts hold it weakly and do nothing once it is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>();
  const std::weak_ptr<int> aliveWeak_ = alive_;
  std::vector<std::thread> threads_;  // control loop only
};

}  // namespace kelvane::bridge
