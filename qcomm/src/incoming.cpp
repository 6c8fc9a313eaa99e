// Accepted connections of a receiving endpoint (see incoming.h).
#include "qcomm/src/incoming.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qcomm/src/admission.h"
#include "qcomm/src/endpoint.h"

namespace vr::qcomm {
namespace {

int64_t now_ticks() { return Incoming::Clock::now().time_since_epoch().count(); }

}  // namespace

Incoming::Incoming(asio::ip::tcp::socket socket, std::weak_ptr<Endpoint> owner, uint32_t remote_addr,
                   ReplyOutbox& outbox)
    : socket_(std::move(socket)),
      fd_(socket_.native_handle()),
      owner_(std::move(owner)),
      remote_addr_(remote_addr),
      outbox_(outbox),
      buf_(kBufferSize),
      partial_since_(now_ticks()),
      last_activity_(partial_since_.load()),
      accepted_at_(partial_since_.load()) {}

Incoming::~Incoming() {
  // Off its event loop, the descriptor is no longer the socket object's.
  if (released_) ::close(fd_);
}

void Incoming::start() { read_more(); }

void Incoming::read_more() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  auto self = shared_from_this();
  if (reading_large_) {
    socket_.async_read_some(asio::buffer(large_.data() + large_have_, large_.size() - large_have_),
                            [self](const asio::error_code& ec, size_t n) { self->on_read_large(ec, n); });
  } else {
    socket_.async_read_some(asio::buffer(buf_.data() + have_, buf_.size() - have_),
                            [self](const asio::error_code& ec, size_t n) { self->on_read(ec, n); });
  }
}

void Incoming::on_read(const asio::error_code& ec, size_t n) {
  if (ec) {
    close();
    return;
  }
  last_activity_ = now_ticks();
  have_ += n;
  queued_in_read_ = false;
  if (!parse()) {
    close();
    return;
  }
  after_read();
}

void Incoming::after_read() {
  // A sender whose message waits for the receive loop sends its next one on
  // this connection once answered: a receiving thread waiting then reads it
  // itself. A frame too large for the read buffer stays with the event loop.
  if (queued_in_read_ && !reading_large_) {
    if (auto owner = owner_.lock(); owner && owner->take_direct(shared_from_this())) return;
  }
  read_more();
}

bool Incoming::detach_for_direct() {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  // With a write of replies in flight the socket stays on the event loop
  // until it is done (its readiness then wakes the loop for nothing, which
  // is all it costs).
  if (!released_ && !writing_) {
    asio::error_code ec;
    (void)socket_.release(ec);
    if (!ec) released_ = true;
  }
  return true;
}

bool Incoming::attach_locked() {
  if (!released_) return true;
  asio::error_code ec;
  socket_.assign(asio::ip::tcp::v4(), fd_, ec);
  if (ec) return false;
  released_ = false;
  return true;
}

int Incoming::begin_direct() {
  std::lock_guard lock(mu_);
  if (closed_) return -1;
  polling_ = true;
  return fd_;
}

Incoming::DirectRead Incoming::read_direct() {
  {
    // Under the lock, like the event thread's read: a give_way_if_idle that
    // looks at the connection sees either no bytes taken or the new activity.
    std::lock_guard lock(mu_);
    if (closed_) return DirectRead::closed;
    const ssize_t n = ::recv(fd_, buf_.data() + have_, buf_.size() - have_, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return DirectRead::keep;
    if (n <= 0) return DirectRead::closed;
    last_activity_ = now_ticks();
    have_ += static_cast<size_t>(n);
  }
  reading_direct_ = true;
  queued_in_read_ = false;
  const bool ok = parse();
  reading_direct_ = false;
  if (!ok) return DirectRead::closed;
  return reading_large_ ? DirectRead::hand_back : DirectRead::keep;
}

void Incoming::end_direct() {
  std::lock_guard lock(mu_);
  polling_ = false;
  if (close_deferred_ && !sending_) {
    close_deferred_ = false;
    shut_socket_locked();
  }
}

void Incoming::resume_async() {
  bool failed = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    failed = !attach_locked();
  }
  if (failed) {
    close();
    return;
  }
  read_more();
}

void Incoming::on_read_large(const asio::error_code& ec, size_t n) {
  if (ec) {
    close();
    return;
  }
  last_activity_ = now_ticks();
  large_have_ += n;
  if (large_have_ == large_.size()) {
    reading_large_ = false;
    partial_ = false;
    deliver(large_header_, large_.data(), &large_);
    large_ = {};
    large_have_ = 0;
  }
  read_more();
}

bool Incoming::parse() {
  size_t pos = 0;
  while (true) {
    const size_t avail = have_ - pos;
    if (!hello_done_) {
      if (avail < kHelloSize) break;
      auto hello = decode_hello(buf_.data() + pos);
      if (!hello) return false;
      hello_ = *hello;
      hello_done_ = true;
      pos += kHelloSize;
      continue;
    }
    if (avail < kMessageHeaderSize) break;
    auto header = decode_message_header(buf_.data() + pos);
    if (!header) return false;
    const size_t whole = kMessageHeaderSize + header->length;
    if (avail >= whole) {
      deliver(*header, buf_.data() + pos + kMessageHeaderSize, nullptr);
      pos += whole;
      continue;
    }
    if (whole > buf_.size()) {
      // Too big for the read buffer: its data goes straight into its own block.
      // The length was checked against kMaxData by the decoder.
      large_header_ = *header;
      large_.assign(header->length, 0);
      large_have_ = avail - kMessageHeaderSize;
      std::memcpy(large_.data(), buf_.data() + pos + kMessageHeaderSize, large_have_);
      reading_large_ = true;
      pos = have_;
    }
    break;
  }
  if (pos > 0) {
    std::memmove(buf_.data(), buf_.data() + pos, have_ - pos);
    have_ -= pos;
  }
  const bool partial = !hello_done_ || have_ > 0 || reading_large_;
  // A frame that began in this read (after one that ended, or after none) is
  // timed from now.
  if (partial && (pos > 0 || !partial_.load())) partial_since_ = now_ticks();
  partial_ = partial;
  return true;
}

void Incoming::deliver(const MessageHeader& header, const uint8_t* data, std::vector<uint8_t>* owned) {
  auto owner = owner_.lock();
  open_messages_.fetch_add(1);
  delivered_any_ = true;
  // The read that completed the message set the activity time just now.
  const int64_t at = last_activity_.load();
  if (const int64_t before = message_at_.exchange(at); before != 0 && at > before) message_gap_ = at - before;
  if (!owner) {
    reply(header.sequence, Outcome::stopped, 0);
    return;
  }
  if (owner->deliver(shared_from_this(), remote_addr_, hello_, header, data, owned, reading_direct_)) {
    queued_in_read_ = true;
  }
}

void Incoming::reply(uint32_t sequence, Outcome outcome, int32_t status, bool hand_over) {
  uint8_t frame[kReplySize];
  encode_reply(Reply{outcome, sequence, status}, frame);
  bool handed = false;
  {
    std::unique_lock lock(mu_);
    if (!closed_) {
      if (hand_over || handed_over_ > 0) {
        // Later direct replies wait behind this one (handed_over_), so one
        // thread's replies keep their order.
        ++handed_over_;
        handed = true;
      } else {
        write_frame(lock, frame);
      }
    }
  }
  // Outside the lock: the event thread's next read never waits for the hand-over.
  if (handed) outbox_.add(shared_from_this(), frame);
  last_activity_ = now_ticks();
  open_messages_.fetch_sub(1);
}

void Incoming::write_frame(std::unique_lock<std::mutex>& lock, const uint8_t* frame) {
  if (writing_ || sending_) {
    out_queue_.insert(out_queue_.end(), frame, frame + kReplySize);
    return;
  }
  // Usually the socket takes the 12 bytes at once, which saves a trip through
  // the event loop. The system call runs without the lock, so the event thread
  // starting its next read never waits for it; sending_ keeps other writers
  // queued behind it and keeps the descriptor open until it returns.
  sending_ = true;
  lock.unlock();
  const ssize_t n = ::send(fd_, frame, kReplySize, MSG_NOSIGNAL | MSG_DONTWAIT);
  const int err = errno;
  lock.lock();
  sending_ = false;
  if (close_deferred_) {
    // A receiving thread still waiting on the descriptor closes it after.
    if (!polling_) {
      close_deferred_ = false;
      shut_socket_locked();
    }
    return;
  }
  if (n == static_cast<ssize_t>(kReplySize)) {
    // Replies that came meanwhile follow on the event loop.
    if (!out_queue_.empty() && !closed_) write_queued_locked();
    return;
  }
  if (n >= 0 || err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
    // The rest of this frame goes before the replies queued meanwhile.
    const size_t done = n > 0 ? static_cast<size_t>(n) : 0;
    out_queue_.insert(out_queue_.begin(), frame + done, frame + kReplySize);
    if (!closed_) write_queued_locked();
  } else {
    close_locked();
  }
}

void Incoming::write_handed_over(const uint8_t* frame) {
  std::unique_lock lock(mu_);
  --handed_over_;
  if (!closed_) write_frame(lock, frame);
}

void Incoming::forget_message() { open_messages_.fetch_sub(1); }

void Incoming::write_queued_locked() {
  // The rest goes out through the event loop, which needs the socket back.
  if (!attach_locked()) {
    close_locked();
    return;
  }
  writing_ = true;
  out_flight_.swap(out_queue_);
  out_queue_.clear();
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(out_flight_), [self](const asio::error_code& ec, size_t) {
    std::lock_guard lock(self->mu_);
    self->out_flight_.clear();
    if (ec) {
      self->close_locked();
      return;
    }
    if (!self->out_queue_.empty() && !self->closed_) {
      self->write_queued_locked();
    } else {
      self->writing_ = false;
    }
  });
}

void Incoming::close() {
  {
    std::lock_guard lock(mu_);
    close_locked();
  }
  if (auto owner = owner_.lock()) owner->forget(this);
}

void Incoming::close_locked() {
  if (closed_.exchange(true)) return;
  if (sending_ || polling_) {
    // A reply is being written on the descriptor, or a receiving thread
    // waits on it: the last of them closes it after. The shutdown ends the
    // receiving thread's wait now.
    if (polling_) ::shutdown(fd_, SHUT_RDWR);
    close_deferred_ = true;
    return;
  }
  shut_socket_locked();
}

void Incoming::shut_socket_locked() {
  // Nothing else holds the descriptor by now (a receiving thread or a
  // writer closes after it is done), so the close alone ends the connection.
  if (released_) {
    ::close(fd_);
    released_ = false;
    return;
  }
  asio::error_code ignored;
  socket_.close(ignored);
}

bool Incoming::close_if_expired(Clock::time_point now) {
  if (closed_) return true;
  if (expired(now)) {
    close();
    return true;
  }
  return false;
}

bool Incoming::expired(Clock::time_point now) const {
  if (closed_) return false;
  const auto since = [&](const std::atomic<int64_t>& ticks) {
    return now - Clock::time_point(Clock::duration(ticks.load()));
  };
  const auto since_accept = now - Clock::time_point(Clock::duration(accepted_at_));
  const bool idle = open_messages_.load() == 0;
  return (partial_.load() && since(partial_since_) > kFrameLimit) ||
         (!delivered_any_.load() && since_accept > kFirstMessageLimit) || (idle && since(last_activity_) > kIdleLimit);
}

bool Incoming::idle(int64_t now, int64_t* since, int64_t* next) const {
  if (closed_ || !delivered_any_ || open_messages_.load() != 0 || partial_.load()) return false;
  *since = last_activity_.load();
  *next = expected_next_message(message_at_.load(), message_gap_.load(), now);
  return true;
}

void Incoming::give_way_if_idle(int64_t since) {
  auto self = shared_from_this();
  asio::post(socket_.get_executor(), [self, since] {
    {
      std::lock_guard lock(self->mu_);
      if (self->closed_ || self->open_messages_.load() != 0 || self->partial_.load() ||
          self->last_activity_.load() > since || self->handed_over_ > 0 || self->writing_ || self->sending_ ||
          !self->out_queue_.empty()) {
        return;
      }
      // A message whose bytes wait in the socket is being sent on it now.
      uint8_t byte = 0;
      if (::recv(self->fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != -1 ||
          (errno != EAGAIN && errno != EWOULDBLOCK)) {
        return;
      }
    }
    self->close();
  });
}

bool Incoming::silent(Clock::time_point now) const {
  return fresh() && now - Clock::time_point(Clock::duration(accepted_at_)) >= kSilentGrace;
}

void Incoming::give_way_if_silent() {
  auto self = shared_from_this();
  asio::post(socket_.get_executor(), [self] {
    {
      std::lock_guard lock(self->mu_);
      // Read handlers run on this thread too, so have_ and the flags hold
      // still here.
      if (self->closed_ || self->delivered_any_.load() || self->have_ > 0 || self->reading_large_) return;
      uint8_t byte = 0;
      if (::recv(self->fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != -1 ||
          (errno != EAGAIN && errno != EWOULDBLOCK)) {
        return;
      }
    }
    self->close();
  });
}

}  // namespace vr::qcomm
