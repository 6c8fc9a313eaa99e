// The result files announced by agents (8190/8192) wait here for a few fetch
// workers of the server's worker pool, instead of one worker each: a task run
// on tens of thousands of machines brings their results within minutes, and a
// thread per result would run the server out of threads (a result whose worker
// could not start was lost) and of descriptors.
//
// A push queues the fetch and starts a worker when fewer than `max_workers`
// run; each worker fetches until the queue is empty, then ends. A stop of the
// pool ends the workers after the fetch under way; what is still queued then
// stays on the agents. The queue must outlive its workers: make it with
// std::make_shared (the workers hold a reference).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "common/base/worker_pool.h"
#include "server/delivery/agent_answers.h"

namespace vr::delivery {

class ResultFetchQueue : public std::enable_shared_from_this<ResultFetchQueue> {
 public:
  using Run = std::function<void(const ResultFetch&, std::stop_token)>;
  using Log = std::function<void(const std::string&)>;

  static constexpr size_t kWorkers = 16;

  ResultFetchQueue(WorkerPool& pool, Run run, Log log, size_t max_workers = kWorkers);

  void push(ResultFetch fetch);
  // Fetches queued and not yet begun.
  size_t waiting() const;

 private:
  void drain(std::stop_token st);

  WorkerPool& pool_;
  const Run run_;
  const Log log_;
  const size_t max_workers_;
  mutable std::mutex mu_;
  std::deque<ResultFetch> queue_;
  size_t running_ = 0;
};

}  // namespace vr::delivery
