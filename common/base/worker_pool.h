// Counted worker threads of a server, agent or console part, so that its stop can wait
// for every one of them before it saves and frees what they use.
//
// Each worker gets a stop token; the owner's stop asks every worker to stop
// (their file transfers end, their waits wake), waits up to a time limit and then
// keeps waiting, since freeing state under a running worker is never safe. Workers
// that have ended are joined when the next one starts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace vr {

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `fn` on a new thread. False (nothing started) when the pool is stopping
  // or the thread cannot be created.
  [[nodiscard]] bool start(std::string name, std::function<void(std::stop_token)> fn);

  // Asks every worker to stop; later start() calls are refused.
  void request_stop();

  // Waits until every worker has ended, at most `limit`. True when all ended.
  [[nodiscard]] bool wait_for_all(std::chrono::milliseconds limit);

  // request_stop(), then waits without limit and joins every thread. Returns the
  // names of the workers that were still running when `limit` passed.
  std::string stop_and_join(std::chrono::milliseconds limit);

  size_t running() const;

 private:
  struct Worker {
    std::string name;
    std::atomic<bool> done{false};
    std::jthread thread;
  };
  void reap_locked();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::list<Worker> workers_;  // guarded by mu_
  size_t running_ = 0;         // guarded by mu_
  bool stopping_ = false;      // guarded by mu_
};

}  // namespace vr
