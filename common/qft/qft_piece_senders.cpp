// Shared sending of a block's pieces (see qft_piece_senders.h). A job hands out
// piece numbers through an atomic counter; whoever takes the last one to finish
// wakes the job's caller.
#include "common/qft/qft_piece_senders.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace vr::qft {

struct PieceSenders::Job {
  uint32_t count = 0;
  const std::function<void(uint32_t)>* send = nullptr;
  std::stop_token stop;
  std::atomic<uint32_t> next{0};
  std::mutex mu;
  std::condition_variable cv;
  uint32_t done = 0;  // guarded by mu: calls returned or skipped
};

bool PieceSenders::start(unsigned helpers) {
  for (unsigned i = 0; i < helpers; ++i) {
    try {
      threads_.emplace_back([this](std::stop_token t) { helper(t); });
    } catch (const std::system_error&) {
      break;
    }
  }
  return helpers == 0 || !threads_.empty();
}

void PieceSenders::stop() {
  for (auto& t : threads_) t.request_stop();
  cv_.notify_all();
  threads_.clear();  // joins
}

void PieceSenders::work_on(Job& job) {
  uint32_t finished = 0;
  for (uint32_t k; (k = job.next.fetch_add(1)) < job.count;) {
    if (!job.stop.stop_requested()) (*job.send)(k);
    ++finished;
  }
  if (finished == 0) return;
  std::lock_guard lock(job.mu);
  job.done += finished;
  if (job.done == job.count) job.cv.notify_all();
}

void PieceSenders::helper(std::stop_token stop) {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      job = queue_.front();
      // Every piece of the job is taken (or being taken): later helpers look on.
      if (job->next.load() + 1 >= job->count) queue_.pop_front();
    }
    work_on(*job);
  }
}

void PieceSenders::run(uint32_t count, const std::function<void(uint32_t)>& send,
                       const std::stop_token& stop) {
  if (count == 0) return;
  auto job = std::make_shared<Job>();
  job->count = count;
  job->send = &send;
  job->stop = stop;
  const bool shared = count > 1 && !threads_.empty();
  if (shared) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(job);
    }
    cv_.notify_all();
  }
  work_on(*job);
  if (shared) {
    {
      std::lock_guard lock(mu_);
      auto it = std::find(queue_.begin(), queue_.end(), job);
      if (it != queue_.end()) queue_.erase(it);
    }
    std::unique_lock lock(job->mu);
    job->cv.wait(lock, [&] { return job->done == job->count; });
  }
}

}  // namespace vr::qft
