// The shared event loop of the messaging library (see runtime.h).
#include "qcomm/src/runtime.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "qcomm/src/admission.h"

namespace vr::qcomm {

std::shared_ptr<Runtime> Runtime::acquire() {
  static std::mutex mu;
  static std::weak_ptr<Runtime> current;
  std::lock_guard lock(mu);
  if (auto rt = current.lock()) return rt;
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  // Two threads per processor (at least 4, at most 16): a thread blocks in
  // nothing but the event wait, and more loops spread the cost of the
  // wake-ups that every reply causes.
  auto rt = std::make_shared<Runtime>(std::clamp(2 * hw, 4u, 16u));
  current = rt;
  return rt;
}

Runtime::Runtime(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) loops_.push_back(std::make_unique<Loop>());
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([loop = loops_[i].get()] { loop->io.run(); });
  }
  // What the process had open, the loops' own descriptors included (a timer
  // makes a loop open its event poll, which it would otherwise do later).
  for (auto& loop : loops_) asio::steady_timer(loop->io).cancel();
  base_ = count_open_descriptors();
}

Runtime::~Runtime() {
  // Every endpoint was closed, so every socket and timer is closed too: the
  // loops run their last (aborted) handlers and end by themselves. A loop still
  // busy after a few seconds is stopped; its handlers are then destroyed unrun.
  for (auto& loop : loops_) loop->work.reset();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < give_up &&
         std::any_of(loops_.begin(), loops_.end(), [](const auto& l) { return !l->io.stopped(); })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& loop : loops_) loop->io.stop();
  for (auto& t : threads_) t.join();
}

size_t Runtime::open_file_limit() {
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  const int64_t period = std::chrono::steady_clock::duration(std::chrono::seconds(10)).count();
  const int64_t last = limit_read_at_.load(std::memory_order_relaxed);
  if (last != 0 && now - last < period) return limit_.load(std::memory_order_relaxed);
  const size_t limit = read_open_file_limit();
  limit_.store(limit, std::memory_order_relaxed);
  limit_read_at_.store(now, std::memory_order_relaxed);
  return limit;
}

void Runtime::hold(int64_t n) {
  if (n >= 0) {
    held_.fetch_add(static_cast<size_t>(n), std::memory_order_relaxed);
    return;
  }
  // Never below zero, whatever a program gives back.
  const auto give = static_cast<size_t>(-n);
  size_t now = held_.load(std::memory_order_relaxed);
  while (!held_.compare_exchange_weak(now, now > give ? now - give : 0, std::memory_order_relaxed)) {
  }
}

bool Runtime::crowded() { return in_use() >= Admission::for_limit(open_file_limit()).reserve_from; }

Runtime::Loop& Runtime::next_loop() { return *loops_[next_.fetch_add(1) % loops_.size()]; }

}  // namespace vr::qcomm
