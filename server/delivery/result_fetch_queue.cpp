// Result fetches served by a few workers (see result_fetch_queue.h).
#include "server/delivery/result_fetch_queue.h"

#include <utility>

namespace vr::delivery {

ResultFetchQueue::ResultFetchQueue(WorkerPool& pool, Run run, Log log, size_t max_workers)
    : pool_(pool), run_(std::move(run)), log_(std::move(log)), max_workers_(max_workers == 0 ? 1 : max_workers) {}

void ResultFetchQueue::push(ResultFetch fetch) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fetch));
    if (running_ >= max_workers_) return;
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

size_t ResultFetchQueue::waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void ResultFetchQueue::drain(std::stop_token st) {
  while (true) {
    ResultFetch fetch;
    {
      std::lock_guard lock(mu_);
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
