// SerialWorker: one thread that runs posted work in the order it was posted,
// from a bounded queue. For work that must keep its order and needs no thread
// of its own (a stream of notices): a burst costs queue entries, not threads.
//
// post() refuses work once the queue holds `max_queued` items or the worker
// was stopped; the caller decides what a refusal means (the console drops the
// notice; the page's next refresh corrects what it would have changed).
// stop() asks the running item to stop (its stop token), drops what waits and
// joins the thread; the destructor stops. The owner joins the worker before
// anything its work uses is freed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vr {

class SerialWorker {
 public:
  explicit SerialWorker(size_t max_queued);
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Starts the thread; false when it cannot be made or after stop().
  [[nodiscard]] bool start();
  // Stops the running item, drops what waits, joins. Safe to call twice.
  void stop();
  // Queues `work`; false when refused (full, stopped, or never started).
  [[nodiscard]] bool post(std::function<void(std::stop_token)> work);
  // Whether nothing waits and nothing runs (tests).
  bool idle() const;

 private:
  void run(std::stop_token stop);

  const size_t max_queued_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void(std::stop_token)>> queue_;  // guarded by mutex_
  bool running_item_ = false;                               // guarded by mutex_
  bool started_ = false, stopped_ = false;                  // guarded by mutex_
  std::jthread thread_;
};

}  // namespace vr
