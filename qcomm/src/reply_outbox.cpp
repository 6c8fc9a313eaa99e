// Batched hand-over of reply frames to an event thread (see reply_outbox.h).
#include "qcomm/src/reply_outbox.h"

#include <cstring>

#include "qcomm/src/incoming.h"
#include "qcomm/src/runtime.h"

namespace vr::qcomm {

void ReplyOutbox::add(std::shared_ptr<Incoming> conn, const uint8_t* frame) {
  Entry e{std::move(conn), {}};
  // The entry holds its own copy, so the caller may reuse its buffer after add returns.
  std::memcpy(e.frame.data(), frame, kReplySize);
  bool post = false;
  {
    std::lock_guard lock(mu_);
    pending_.push_back(std::move(e));
    if (!scheduled_) {
      scheduled_ = true;
      post = true;
    }
  }
  if (post) asio::post(io_, [this] { flush(); });
}

void ReplyOutbox::flush() {
  {
    std::lock_guard lock(mu_);
    // flushing_ was cleared by the previous flush, so pending_ becomes empty and reuses that
    // capacity.
    flushing_.swap(pending_);
    // Reset under the swap's lock, so a reply added later posts its own flush and is not stranded.
    scheduled_ = false;
  }
  for (auto& e : flushing_) e.conn->write_handed_over(e.frame.data());
  flushing_.clear();
}

}  // namespace vr::qcomm
