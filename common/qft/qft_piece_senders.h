// A small pool of threads that share the sending of a block's pieces with the
// slot thread that serves the block.
//
// Every piece is sent with a call that waits for the requester's reply, and a
// qcomm connection carries one message at a time; pieces sent from several
// threads travel on several pooled connections at once, so a block's pieces no
// longer wait for each other's answers. The caller of run() always takes part
// in its own job, so a job finishes even while every helper is busy with other
// transfers; run() returns once every piece of the job has been answered.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace vr::qft {

class PieceSenders {
 public:
  PieceSenders() = default;
  ~PieceSenders() { stop(); }
  PieceSenders(const PieceSenders&) = delete;
  PieceSenders& operator=(const PieceSenders&) = delete;

  // Starts `helpers` threads (0: run() sends everything itself). False when no
  // thread could be started; the pool then works without helpers.
  bool start(unsigned helpers);
  // Stops and joins the helpers; jobs still running are finished by their callers.
  void stop();

  // Calls send(k) once for every k in [0, count), from the calling thread and the
  // helpers, and returns when all calls have returned. `stop` requested: pieces
  // not yet begun are skipped.
  void run(uint32_t count, const std::function<void(uint32_t)>& send, const std::stop_token& stop);

 private:
  struct Job;
  static void work_on(Job& job);
  void helper(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::shared_ptr<Job>> queue_;  // guarded by mu_: jobs with pieces not yet begun
  std::vector<std::jthread> threads_;
};

}  // namespace vr::qft
