// The result files announced by agents (8190/8192) wait here for a few fetch
// workers of the server's worker pool, instead of one worker each: a task run
// on tens of thousands of machines brings their results within minutes, and a
// thread per result would run the server out of threads (a result whose worker
// could not start was lost) and of descriptors.
//
// A push queues the fetch and starts a worker when fewer run than the backlog
// asks for: `min_workers` for a short queue, one more for every
// kBacklogPerWorker results waiting, at most `max_workers` (which the
// server derives from its open-file limit: a fetch holds a few descriptors, so
// the fetches together stay within a small share of them). Each worker fetches
// until the queue is empty, then waits up to `linger` for the next push before
// it ends, so results that come one by one (a task to a large network brings
// a steady trickle) reuse the workers instead of starting and joining a thread
// each. A stop of the pool ends the workers after the fetch under way (and a
// waiting one at once); what is still queued then stays on the agents. The queue must outlive its workers: make it with
// std::make_shared (the workers hold a reference).
#pragma once

#include <chrono>
#include <condition_variable>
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
  static constexpr size_t kMaxWorkers = 256;
  static constexpr size_t kBacklogPerWorker = 8;
  // Descriptors one fetch may hold (its connection, the peer's connections
  // for the pieces, the file), and the share of the open-file limit all
  // fetches together may hold.
  static constexpr size_t kDescriptorsPerFetch = 4;
  static constexpr size_t kLimitShare = 16;
  // How long a worker with nothing to fetch waits for the next result.
  static constexpr std::chrono::milliseconds kLinger{5000};

  // The most workers for a process with this open-file limit:
  // limit / kLimitShare / kDescriptorsPerFetch, within [kWorkers, kMaxWorkers].
  static size_t max_workers_for_limit(uint64_t open_file_limit);

  ResultFetchQueue(WorkerPool& pool, Run run, Log log, size_t min_workers = kWorkers, size_t max_workers = 0,
                   std::chrono::milliseconds linger = kLinger);

  void push(ResultFetch fetch);
  // Fetches queued and not yet begun.
  size_t waiting() const;
  // Workers running now (fetching or waiting for a result).
  size_t running() const;

 private:
  void drain(std::stop_token st);

  WorkerPool& pool_;
  const Run run_;
  const Log log_;
  const size_t min_workers_;
  const size_t max_workers_;
  const std::chrono::milliseconds linger_;
  mutable std::mutex mu_;
  std::condition_variable_any pushed_;  // with mu_: a result was queued
  std::deque<ResultFetch> queue_;
  size_t running_ = 0;
  size_t waiting_workers_ = 0;  // workers waiting in drain() for a push
};

}  // namespace vr::delivery
