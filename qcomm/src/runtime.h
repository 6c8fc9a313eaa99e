// The event loops that every endpoint of a process shares: a small pool of
// threads, each running an asio io_context of its own, so a process holding tens
// of thousands of connections (the server) or thousands of endpoints (a load test
// playing many agents) needs no thread per connection. Connections are spread
// over the loops in turn; one loop per thread means an event is handled on the
// thread that saw it, with no hand-over between threads.
//
// Endpoints hold a shared reference; the pool starts with the first endpoint and
// its threads are joined when the last reference goes (always from an API caller's
// thread: handlers never hold a reference to the Runtime).
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE 1
#endif
#include <asio.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qcomm/src/reply_outbox.h"

namespace vr::qcomm {

class Runtime {
 public:
  // The process's runtime, started when there is none.
  static std::shared_ptr<Runtime> acquire();

  explicit Runtime(unsigned threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // One event loop and the outbox of replies handed to its thread (declared
  // after the loop, so queued replies go before the loop they belong to).
  struct Loop {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    ReplyOutbox outbox{io};
  };

  // The loops in turn (for a new endpoint or connection).
  asio::io_context& next_io() { return next_loop().io; }
  Loop& next_loop();
  unsigned thread_count() const { return static_cast<unsigned>(threads_.size()); }

  // Accepted connections that the process's endpoints hold (see admission.h).
  size_t incoming() const { return incoming_.load(std::memory_order_relaxed); }
  void add_incoming(size_t n) { incoming_.fetch_add(n, std::memory_order_relaxed); }
  void drop_incoming(size_t n) { incoming_.fetch_sub(n, std::memory_order_relaxed); }
  // The library's other descriptors (outgoing connections, listening sockets,
  // stop events), counted as they open and close.
  std::atomic<size_t>& own() { return own_; }
  // Descriptors the program declared it holds (QcommHoldDescriptors: files a
  // worker keeps open while it works, sockets of its own).
  void hold(int64_t n);
  // The process's descriptors that are not accepted connections: the library's
  // own as counted, the program's declared ones, and those the process had
  // open when the library started (counted once then).
  size_t other_descriptors() const {
    return base_ + own_.load(std::memory_order_relaxed) + held_.load(std::memory_order_relaxed);
  }
  // Every descriptor of the one budget (admission.h).
  size_t in_use() const { return other_descriptors() + incoming(); }
  // Whether the process has reached the budget's line (the reserve below
  // the open-file limit): pooled connections are then closed after use.
  bool crowded();
  // The open-file limit, read again when the last reading is ten seconds old
  // (a program that raises its limit gets the room soon after).
  size_t open_file_limit();

 private:
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<std::thread> threads_;
  std::atomic<unsigned> next_{0};
  std::atomic<size_t> incoming_{0};
  std::atomic<size_t> own_{0};
  std::atomic<size_t> held_{0};
  size_t base_ = 0;  // set once by the constructor
  std::atomic<size_t> limit_{0};
  std::atomic<int64_t> limit_read_at_{0};  // steady clock ticks
};

}  // namespace vr::qcomm
