// One qcomm endpoint: a listening port of a (simulated) machine, the messages it
// received, its receive callbacks, and its sending side.
//
// Arriving messages (from Incoming connections, on the event threads) go through
// the test filter, then are offered to the callbacks in order of registration,
// then queued for QcommReceive. The queue is bounded: a message arriving at a
// full queue is answered busy. Messages taken by QcommReceive are kept by handle
// until released; the reply frame goes out at QcommAnswer, or "released" at
// QcommRelease when there was no answer.
//
// A receive waiting with nothing queued reads the connection of the last
// queued message itself when it has one (Incoming's direct reading): it waits
// on that socket, on a wake-up event that other connections' messages set, and
// on the stop event, so a conversation with one sender costs no hand-over
// between threads. Only while the endpoint has no callbacks and no test filter
// (those see each message first, on the event threads); registering one gives
// the connection back to its event loop.
//
// Accepted connections are admitted under the limits of admission.h (a share
// per peer address, one budget of the process's descriptors; silent, then
// idle connections give way to new ones, which wait for them to close).
//
// Stop: waiting receives and sends end with -16, queued messages are answered
// "stopped", the listening socket closes (new senders get -8), messages arriving
// on open connections are answered "stopped". Close: stop, wait for the API calls
// and callbacks still running, then close every connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "qcomm/qcomm.h"
#include "qcomm/qcomm_test_hooks.h"
#include "qcomm/src/admission.h"
#include "qcomm/src/frames.h"
#include "qcomm/src/incoming.h"
#include "qcomm/src/outgoing.h"
#include "qcomm/src/runtime.h"

namespace vr::qcomm {

class Endpoint : public std::enable_shared_from_this<Endpoint> {
 public:
  static constexpr uint32_t kDefaultTimeoutMs = 10000;
  static constexpr uint32_t kDefaultQueueLimit = 8192;
  // How often the endpoint sweeps its connections unless told otherwise.
  static constexpr std::chrono::milliseconds kDefaultSweepEvery{2000};

  // Binds machine_addr:(port + port_offset) and starts accepting. Null when the
  // port cannot be bound.
  static std::shared_ptr<Endpoint> open(Runtime& runtime, uint32_t machine_addr, uint32_t port,
                                        uint32_t port_offset);

  Endpoint(Runtime& runtime, asio::io_context& io, uint32_t machine_addr, uint32_t app_port, uint32_t port_offset,
           int stop_fd);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  int32_t stop();
  void close();

  int32_t receive(uint32_t* sender_addr, uint32_t* sender_port, uint32_t* id, uint32_t* length,
                  void* buffer, uint32_t buffer_size);
  int32_t answer(int32_t message, int32_t status);
  int32_t release(int32_t message);
  int32_t send(uint32_t addr, uint32_t port, uint32_t id, uint32_t length, const void* data, bool wait);
  // QcommSendBatch (count checked by the caller).
  void send_batch(uint32_t addr, uint32_t port, QcommBatchItem* items, size_t count);

  int32_t set_callback(QcommCallback cb, void* context);
  int32_t remove_callback(QcommCallback cb, void* context);
  int32_t set_timeout(uint32_t kind, uint32_t ms);
  void limits(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* max_data) const;

  void set_filter(QcommDropFilter filter, void* context);
  int32_t set_queue_limit(uint32_t messages);
  // The period of the sweep (closes the connections that took too long, lists
  // the idle ones, closes pooled sends past their idle time). The next sweep
  // comes one new period from now. QCOMM_FAILED for a period of 0.
  int32_t set_sweep_period(std::chrono::milliseconds every);
  // Called on an event thread after each sweep with the number of sweeps so
  // far, before the next one is armed; null clears it.
  using SweepHook = QcommSweepHook;
  void set_sweep_hook(SweepHook hook, void* context);
  uint64_t sweeps() const { return sweeps_.load(); }

  uint32_t app_port() const { return app_port_; }

  // From Incoming (event threads, or a receiving thread reading `direct`ly).
  // `data` holds header.length bytes, valid during the call; `owned`, when not
  // null, holds the same bytes and may be taken (no copy for a queued message).
  // True when the message went to the receive queue.
  bool deliver(const std::shared_ptr<Incoming>& conn, uint32_t remote_addr, const Hello& hello,
               const MessageHeader& header, const uint8_t* data, std::vector<uint8_t>* owned, bool direct);
  void forget(Incoming* conn);
  // At the end of a read handler that queued a message: whether the
  // connection's next reads go to a receiving thread (see the file comment).
  bool take_direct(const std::shared_ptr<Incoming>& conn);

  // How the receive queue was fed so far (test hooks).
  struct ReceiveCounts {
    uint64_t direct = 0;   // messages read by a receiving thread itself
    uint64_t handed = 0;   // messages queued by an event thread
    uint64_t wakeups = 0;  // times another thread woke a waiting receive
  };
  ReceiveCounts receive_counts() const;
  uint64_t reply_reads() const { return sender_.reply_reads(); }

 private:
  struct Message {
    std::shared_ptr<Incoming> conn;
    uint32_t sequence = 0;
    uint32_t sender_addr = 0;
    uint32_t sender_port = 0;
    uint32_t id = 0;
    std::vector<uint8_t> data;
    bool answered = false;
  };
  struct CallbackEntry {
    CallbackEntry(QcommCallback c, void* ctx) : cb(c), context(ctx) {}
    const QcommCallback cb;
    void* const context;
    std::atomic<bool> removed{false};
    std::atomic<int> running{0};  // offers calling it now
  };
  using CallbackList = std::vector<std::shared_ptr<CallbackEntry>>;

  // A received message kept by handle until released. Slots are found by
  // handle & (size - 1); the table is kept at most half full, so a new handle
  // finds a free slot after a few steps, and no node is allocated per message.
  struct Slot {
    int32_t handle = 0;  // 0: free
    Message msg;
  };

  void start_accept();
  // The limits of admission.h now (no system call).
  Admission admission();
  // Whether a new connection may be accepted now: below the budget, or after
  // the idle pooled connections of this endpoint's sends were closed.
  // Otherwise accepted connections are asked to give way (relieve) and the
  // accept waits for them to close; with none that can, it goes on up to
  // the ceiling (admission.h).
  bool room_for_one_more();
  // Asks up to `wanted` accepted connections to give way: silent ones first
  // (Incoming::silent), then idle ones in the order of idle_. The number asked;
  // `looked_at_all` (when given) tells whether the connections were looked
  // at anew for it (the idle list had run dry).
  size_t relieve(size_t wanted, bool* looked_at_all = nullptr);
  // The listening socket and the stop event.
  static constexpr size_t kOwnDescriptors = 2;
  // A full endpoint asks a 256th of the budget more to give way than it
  // needs now, so a stream of new senders does not wait for each close.
  static constexpr size_t kExtraVictimShare = 256;
  // An idle connection asked to give way, with the time it was found idle
  // (Incoming::give_way_if_idle).
  struct Victim {
    std::shared_ptr<Incoming> conn;
    int64_t since = 0;
  };
  // Records an accepted connection on descriptor `fd` under the limits of
  // admission.h; false when it must be closed.
  bool admit_locked(const std::shared_ptr<Incoming>& conn, int fd, const Admission& limits);
  // The open idle connection first in line to give way as of the last
  // list_idle, removed from that list, or false.
  bool take_idle_locked(Victim& victim);
  void start_sweep();
  // The sweep's look at the connections: closes the ones that took too long
  // (Incoming::close_if_expired) and drops the ones no longer fresh from
  // fresh_. Nothing is copied or sorted for the others.
  void close_expired(Incoming::Clock::time_point now);
  // Lists the idle connections (idle_, in the order they give way), when room
  // is wanted.
  void list_idle(Incoming::Clock::time_point now);
  Slot* find_taken_locked(int32_t handle);
  // A receive's turn at the direct connection: waits on it (and the wake-up
  // and stop events), reads it, and gives it back to its event loop when it
  // can no longer be read directly. Called and returns with `lock` held.
  void serve_direct(std::unique_lock<std::mutex>& lock);
  // Gives the direct connection back to its event loop (callbacks or a
  // filter are being registered): waits for a receive reading it.
  void end_direct_reading();
  int32_t keep_taken_locked(Message&& msg);
  // Whether a reply from the receive side goes through the event threads.
  bool hand_over_now() const;
  // The status of the callback that took the message, or nullopt.
  std::optional<int32_t> offer_to_callbacks(uint32_t sender_addr, uint32_t sender_port, uint32_t id,
                                            uint32_t length, const uint8_t* data);
  // Waits (under cb_mu_) until the entry runs on no thread but possibly this one.
  // Removal marks the entry first, then waits; an offer counts the entry as
  // running first, then looks at the mark: so either the offer skips it or the
  // removal sees it running and waits.
  void wait_callback_idle(std::unique_lock<std::mutex>& lock, const std::shared_ptr<CallbackEntry>& e);
  void publish_callbacks_locked();

  Runtime& runtime_;  // outlives the endpoint (the API handle holds both)
  const uint32_t machine_addr_;
  const uint32_t app_port_;
  const int stop_fd_;

  std::mutex accept_mu_;  // guards acceptor_, timers and the sweep's settings
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer sweep_timer_;
  std::chrono::milliseconds sweep_every_ = kDefaultSweepEvery;
  SweepHook sweep_hook_ = nullptr;
  void* sweep_hook_context_ = nullptr;
  std::atomic<uint64_t> sweeps_{0};
  asio::steady_timer accept_retry_;
  bool timers_closed_ = false;
  bool accept_pending_ = false;  // an accept is under way
  asio::ip::tcp::endpoint accept_peer_;  // the pending accept's peer
  // The listening socket has TCP_NODELAY, which accepted sockets inherit
  // (set once at open; otherwise set on each accepted socket).
  bool accepted_nodelay_ = false;
  // An accept waits for room: the next connection to close wakes it.
  std::atomic<bool> waiting_for_room_{false};
  // The last connection admitted lay in the reserve (admission.h).
  std::atomic<bool> fd_in_reserve_{false};

  // Receive side.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool closed_ = false;
  std::deque<Message> queue_;
  std::atomic<size_t> queued_{0};  // queue_.size(), readable without the lock
  int sleepers_ = 0;               // receives waiting on cv_
  // The connection read directly by a waiting receive, whether a receive is
  // at it now, and the event that wakes that receive for the queue.
  std::shared_ptr<Incoming> direct_;
  bool direct_busy_ = false;
  bool poked_ = false;  // wake_fd_ was written since the receive began waiting
  int wake_fd_ = -1;    // made with the first direct connection
  std::condition_variable direct_cv_;  // direct_busy_ ended
  ReceiveCounts counts_;
  // Data blocks of received messages, kept for the next arriving ones (a
  // message's bytes are copied once into the caller's buffer, and the block
  // comes back here instead of to the allocator).
  std::vector<std::vector<uint8_t>> spare_blocks_;
  static constexpr size_t kSpareBlocks = 256;
  static constexpr size_t kSpareBlockSize = 4096;
  uint32_t queue_limit_ = kDefaultQueueLimit;
  // Messages taken by QcommReceive, by handle (own lock: the loop's answers and
  // releases do not contend with arriving messages).
  std::mutex taken_mu_;
  std::vector<Slot> taken_ = std::vector<Slot>(64);
  size_t taken_count_ = 0;
  int32_t last_handle_ = 0;
  std::unordered_map<Incoming*, std::shared_ptr<Incoming>> conns_;
  std::unordered_map<uint32_t, uint32_t> per_peer_;  // connections in conns_ by remote address
  std::deque<std::weak_ptr<Incoming>> fresh_;        // accepted with no message yet, oldest first
  struct IdleEntry {
    int64_t since;  // Clock ticks of its last read or reply
    int64_t next;   // when its next message is expected (expected_next_message)
    std::weak_ptr<Incoming> conn;
  };
  std::deque<IdleEntry> idle_;  // idle at the last scan, in the order they give way (gives_way_before)
  Incoming::Clock::time_point scanned_at_{};  // guarded by mu_
  std::atomic<bool> stopped_flag_{false};

  // Callbacks and the test filter.
  std::mutex cb_mu_;
  std::condition_variable cb_cv_;
  std::vector<std::shared_ptr<CallbackEntry>> callbacks_;
  // The list offers walk: replaced (never changed) when callbacks_ changes,
  // so an offer takes it with one short lock and no copy.
  std::shared_ptr<const CallbackList> callback_list_ = std::make_shared<const CallbackList>();
  std::atomic<bool> have_callbacks_{false};
  QcommDropFilter filter_ = nullptr;
  void* filter_context_ = nullptr;
  std::atomic<bool> have_filter_{false};

  // Send side.
  std::atomic<uint32_t> timeout_ms_{kDefaultTimeoutMs};
  Sender sender_;

  // API calls running (close waits for them).
  std::atomic<int> active_calls_{0};
  friend class CallGuard;
};

}  // namespace vr::qcomm
