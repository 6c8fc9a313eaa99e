// Result fetches served by workers as many as the backlog asks (see result_fetch_queue.h).
#include "server/delivery/result_fetch_queue.h"

#include <algorithm>
#include <utility>

namespace vr::delivery {

size_t ResultFetchQueue::max_workers_for_limit(uint64_t open_file_limit) {
  const uint64_t by_limit = open_file_limit / kLimitShare / kDescriptorsPerFetch;
  return static_cast<size_t>(std::clamp<uint64_t>(by_limit, kWorkers, kMaxWorkers));
}

ResultFetchQueue::ResultFetchQueue(WorkerPool& pool, Run run, Log log, size_t min_workers, size_t max_workers,
                                   std::chrono::milliseconds linger)
    : pool_(pool),
      run_(std::move(run)),
      log_(std::move(log)),
      min_workers_(std::max<size_t>(min_workers, 1)),
      max_workers_(std::max(max_workers, min_workers_)),
      linger_(linger) {}

void ResultFetchQueue::push(ResultFetch fetch) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fetch));
    const size_t wanted = std::min(max_workers_, min_workers_ + queue_.size() / kBacklogPerWorker);
    // Waiting workers take what they can; a new one starts only when the
    // backlog asks for more workers than there are.
    if (waiting_workers_ >= queue_.size() || running_ >= wanted) {
      if (waiting_workers_ > 0) pushed_.notify_one();
      return;
    }
    ++running_;
  }
  auto self = shared_from_this();
  if (!pool_.start("RemoteFileDeleteThread", [self](std::stop_token st) { self->drain(st); })) {
    size_t left = 0;
    {
      std::lock_guard lock(mu_);
      --running_;
      left = running_;
    }
    // With a worker still running the fetch is only later; with none it waits
    // for the next push.
    if (log_ && left == 0) log_("VRSERVER: worker RemoteFileDeleteThread not started");
  }
}

size_t ResultFetchQueue::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

size_t ResultFetchQueue::waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void ResultFetchQueue::drain(std::stop_token st) {
  while (true) {
    ResultFetch fetch;
    {
      std::unique_lock lock(mu_);
      if (queue_.empty() && !st.stop_requested() && linger_.count() > 0) {
        ++waiting_workers_;
        (void)pushed_.wait_for(lock, st, linger_, [this] { return !queue_.empty(); });
        --waiting_workers_;
      }
      if (st.stop_requested() || queue_.empty()) {
        --running_;
        return;
      }
      fetch = std::move(queue_.front());
      queue_.pop_front();
    }
    run_(fetch, st);
  }
}

}  // namespace vr::delivery
