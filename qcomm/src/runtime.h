// The event loop that every endpoint of a process shares: one asio io_context
// run by a small pool of threads, so a process holding tens of thousands of
// connections (the server) or thousands of endpoints (a load test playing many
// agents) needs no thread per connection.
//
// Endpoints hold a shared reference; the pool starts with the first endpoint and
// its threads are joined when the last reference goes (always from an API caller's
// thread: handlers never hold a reference to the Runtime).
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE 1
#endif
#include <asio.hpp>

#include <memory>
#include <thread>
#include <vector>

namespace vr::qcomm {

class Runtime {
 public:
  // The process's runtime, started when there is none.
  static std::shared_ptr<Runtime> acquire();

  explicit Runtime(unsigned threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  unsigned thread_count() const { return static_cast<unsigned>(threads_.size()); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace vr::qcomm
