// One thread, posted work in order, a bounded queue (see serial_worker.h).
#include "common/base/serial_worker.h"

#include <system_error>
#include <utility>

namespace vr {

SerialWorker::SerialWorker(size_t max_queued) : max_queued_(max_queued == 0 ? 1 : max_queued) {}

SerialWorker::~SerialWorker() { stop(); }

bool SerialWorker::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_ || stopped_) return false;
  try {
    // The new thread's run() blocks on mutex_ until start() returns. A failed creation leaves
    // started_ false, so start() may be tried again.
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
  } catch (const std::system_error&) {
    return false;
  }
  started_ = true;
  return true;
}

void SerialWorker::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    // Cleared before the stop request, because run() goes on as long as the queue has items,
    // stopped or not.
    queue_.clear();
  }
  if (thread_.joinable()) {
    thread_.request_stop();
    wake_.notify_all();
    // Joined with mutex_ free, since run() must take it again after its item before it can end.
    thread_.join();
  }
}

bool SerialWorker::post(std::function<void(std::stop_token)> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || stopped_ || queue_.size() >= max_queued_) return false;
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
  return true;
}

bool SerialWorker::idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.empty() && !running_item_;
}

void SerialWorker::run(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (wake_.wait(lock, stop, [this] { return !queue_.empty(); })) {
    auto work = std::move(queue_.front());
    queue_.pop_front();
    running_item_ = true;
    // Unlocked while the item runs, so post() and idle() don't wait for it and the item may itself
    // post.
    lock.unlock();
    work(stop);
    lock.lock();
    running_item_ = false;
  }
}

}  // namespace vr
