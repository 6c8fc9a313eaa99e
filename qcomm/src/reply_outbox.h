// Replies handed from a receive loop to an event thread, in batches.
//
// A receive loop with messages waiting should not spend its time in the system
// calls that write replies: it queues each reply frame here, and the event
// thread of the reply's connection writes them. Only the first reply of a batch
// posts work to that event loop (one wake-up for many replies); replies added
// while the batch is being written wait for the next one. One outbox per event
// loop, in queue order, so the replies of one connection keep their order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "qcomm/src/frames.h"

namespace asio {
class io_context;
}

namespace vr::qcomm {

class Incoming;

class ReplyOutbox {
 public:
  explicit ReplyOutbox(asio::io_context& io) : io_(io) {}
  ReplyOutbox(const ReplyOutbox&) = delete;
  ReplyOutbox& operator=(const ReplyOutbox&) = delete;

  // Queues `frame` for `conn` (Incoming::write_handed_over writes it on the
  // event thread).
  void add(std::shared_ptr<Incoming> conn, const uint8_t* frame);

 private:
  struct Entry {
    std::shared_ptr<Incoming> conn;
    std::array<uint8_t, kReplySize> frame;
  };
  // On the event thread: writes every queued reply.
  void flush();

  asio::io_context& io_;
  std::mutex mu_;
  std::vector<Entry> pending_;
  bool scheduled_ = false;  // a flush is posted and has not yet taken pending_
  std::vector<Entry> flushing_;  // touched only by the flush in progress
};

}  // namespace vr::qcomm
