// One accepted connection of a receiving endpoint.
//
// Reads on the shared event loop: first the sender's hello, then message frames,
// each checked (see frames.h) before its data is allocated; a bad frame, or a
// connection that sends nothing useful for too long, is closed and harms no other
// connection. Complete messages go to the owning Endpoint. Replies may be written
// from any thread (QcommAnswer may be called anywhere): they are written straight
// to the socket when it takes them, else queued for an asynchronous write.
//
// Direct reading: a connection whose message went to the receive queue may be
// taken off its event loop (detach_for_direct) and read by a waiting
// QcommReceive on its own thread (begin_direct, read_direct, end_direct), so the
// next message of a sender in a conversation reaches the receive loop without
// waking an event thread first. One reader at a time either way: the event
// loop's read handler or the receiving thread, handed over under the
// endpoint's lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "qcomm/src/frames.h"
#include "qcomm/src/runtime.h"

namespace vr::qcomm {

class Endpoint;

class Incoming : public std::enable_shared_from_this<Incoming> {
 public:
  using Clock = std::chrono::steady_clock;

  // `outbox`: the one of the socket's event loop (it outlives the connection).
  Incoming(asio::ip::tcp::socket socket, std::weak_ptr<Endpoint> owner, uint32_t remote_addr,
           ReplyOutbox& outbox);
  ~Incoming();
  Incoming(const Incoming&) = delete;
  Incoming& operator=(const Incoming&) = delete;

  // Starts reading (call once, after the owner has recorded the connection).
  void start();

  // Sends the reply to the message of `sequence` and counts the message done.
  // With `hand_over`, the write is left to the connection's event thread (a
  // receive loop with a backlog then spends no time in system calls); the
  // replies of one thread keep their order either way.
  void reply(uint32_t sequence, Outcome outcome, int32_t status, bool hand_over = false);
  // On the event thread: writes a reply that reply() handed over.
  void write_handed_over(const uint8_t* frame);
  // Counts a message done that gets no reply (a test filter dropped it).
  void forget_message();

  void close();
  bool closed() const { return closed_.load(); }

  // Called by the endpoint (its lock held) at the end of a read handler, in
  // place of the next read: the read side goes to a receiving thread. The
  // socket leaves its event loop unless a reply is being written on it.
  // False when closed.
  bool detach_for_direct();
  // The receiving thread's turn: the descriptor to wait on (kept open until
  // end_direct), or -1 when closed.
  int begin_direct();
  enum class DirectRead { keep, hand_back, closed };
  // Reads what the socket holds now (without blocking) and delivers the
  // complete messages (Endpoint::deliver, as read directly).
  DirectRead read_direct();
  void end_direct();
  // Gives the read side back to the event loop (the socket rejoins it).
  void resume_async();
  uint32_t remote_addr() const { return remote_addr_; }
  // Open, and no message of it has been complete yet.
  bool fresh() const { return !delivered_any_.load() && !closed_.load(); }

  // Closes the connection when it has taken too long: a hello or frame not
  // complete kFrameLimit after its first byte (however slowly its bytes keep
  // coming), no complete message kFirstMessageLimit after the accept, or an idle
  // connection (no message waiting for its reply) quiet for kIdleLimit. Returns
  // true when it closed.
  bool close_if_expired(Clock::time_point now);
  // Whether close_if_expired would close it now (no system call, no lock).
  bool expired(Clock::time_point now) const;

  // Idle: it finished a message and has none under way (no message waiting for
  // its reply, no frame begun). Then `*since` gets the time of its last read or
  // reply, as a count of Clock ticks, and `*next` when its next message is
  // expected as of `now` (expected_next_message, admission.h).
  bool idle(int64_t now, int64_t* since, int64_t* next) const;
  // Gives the connection's place up, when the endpoint needs it: closes the
  // connection on its event thread if it is still idle there and nothing was
  // read or replied after `since` (what idle() gave). Run there, between the
  // read handlers, the check cannot miss a message being read: bytes that come
  // after the close were never taken, and the sender sends them again on a new
  // connection.
  void give_way_if_idle(int64_t since);
  // Open, no message complete, and accepted longer than kSilentGrace ago: a
  // sender writes its hello and message as soon as it connects, so such a
  // connection is most likely one that sends nothing.
  bool silent(Clock::time_point now) const;
  // The same as give_way_if_idle for a silent connection: closed on its event
  // thread only if still nothing of a message came (no message taken, no byte
  // after the hello read or waiting in the socket), so a sender that was only
  // slow to write never loses its message.
  void give_way_if_silent();

  static constexpr std::chrono::seconds kFrameLimit{10};
  static constexpr std::chrono::seconds kFirstMessageLimit{5};
  static constexpr std::chrono::seconds kIdleLimit{60};
  static constexpr std::chrono::milliseconds kSilentGrace{500};

 private:
  void read_more();
  void on_read(const asio::error_code& ec, size_t n);
  void on_read_large(const asio::error_code& ec, size_t n);
  // Takes every complete frame out of buf_; false when the connection must end.
  bool parse();
  // `data`: header.length bytes; `owned`: the block holding them, when it may be
  // taken over (a large message), else null.
  void deliver(const MessageHeader& header, const uint8_t* data, std::vector<uint8_t>* owned);
  void write_queued_locked();
  // Puts a socket taken off its event loop back on it; false when it cannot.
  bool attach_locked();
  // The end of a read: the next one, or the read side to a receiving thread.
  void after_read();
  // Writes or queues one reply frame; `lock` holds mu_ and is let go during
  // the system call.
  void write_frame(std::unique_lock<std::mutex>& lock, const uint8_t* frame);
  void close_locked();
  void shut_socket_locked();

  std::mutex mu_;  // guards socket_ calls and the write queue
  asio::ip::tcp::socket socket_;
  const int fd_;  // socket_'s descriptor, also while it is off its event loop
  std::weak_ptr<Endpoint> owner_;
  const uint32_t remote_addr_;
  ReplyOutbox& outbox_;
  std::atomic<bool> closed_{false};

  // Read side: touched only by the one reader (a read handler in flight, or
  // the receiving thread that reads directly).
  static constexpr size_t kBufferSize = 4096;
  std::vector<uint8_t> buf_;
  size_t have_ = 0;
  bool hello_done_ = false;
  Hello hello_;
  MessageHeader large_header_;
  std::vector<uint8_t> large_;  // data of a message too big for buf_, while it arrives
  size_t large_have_ = 0;
  bool reading_large_ = false;
  bool reading_direct_ = false;  // the read in progress is a receiving thread's
  bool queued_in_read_ = false;  // a message of this read went to the receive queue

  // Messages delivered and not yet replied to; the time of the last read.
  std::atomic<uint32_t> open_messages_{0};
  std::atomic<bool> partial_{true};  // a hello or frame has begun and not ended
  std::atomic<int64_t> partial_since_;  // when the hello or frame under way began
  std::atomic<int64_t> last_activity_;
  // When its last message arrived, and the gap between that and the one before
  // (0: one message so far).
  std::atomic<int64_t> message_at_{0};
  std::atomic<int64_t> message_gap_{0};
  const int64_t accepted_at_;
  std::atomic<bool> delivered_any_{false};

  // Write side (under mu_).
  std::vector<uint8_t> out_queue_;
  std::vector<uint8_t> out_flight_;
  bool writing_ = false;        // an asynchronous write is in flight
  bool sending_ = false;        // a thread is in send() on the descriptor
  bool close_deferred_ = false;  // closed while sending_ or polling_: the last of them shuts the socket
  bool released_ = false;        // off its event loop (direct reading): fd_ is ours to close
  bool polling_ = false;         // a receiving thread waits on or reads fd_
  int handed_over_ = 0;  // replies in the outbox, not yet written
};

}  // namespace vr::qcomm
