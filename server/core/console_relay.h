// Relays of agents' notices to the logged-in console (their status reports,
// registrations and stops, 108040/108041/108050 and the older 8040/8050, and
// the register's went-offline notice 8050, and the notices the agents send the
// console through the server: a live update's list and status, a change of
// the antivirus statistics, an older agent's alert, a new alert's count; each
// machine's of one kind under a key of its own, notice_key), sent from a
// thread of their own.
//
// The dispatcher hands a notice over and goes on: it never waits on the
// console, so a slow or busy console cannot throttle the agents' traffic. The
// sender takes what waits (after a short gathering moment, at most kBatch
// notices) and sends it in one batch, each notice with its own id and payload,
// so a stream of notices costs one round trip per batch, not one per notice.
// The sender parks only when a gathering moment brought nothing; a post wakes
// it for the first notice of a stream and when a batch is full before its
// moment is over. After a send the next moment begins at once, so a steady
// stream costs one timed wake-up a batch (and its round trip), and the posts
// in between only join the queue. The
// queue is bounded and keyed by machine: a newer notice of a machine whose
// notice still waits replaces it in its place (the console shows a machine's
// newest state, so nothing it needs is lost), and when the queue is full of
// distinct machines, or their data passes `max_bytes`, the oldest notice is
// dropped and counted. A notice posted
// in order (post_in_order: the server's task notices, in a relay of their own)
// has a key of its own, so nothing replaces it and the notices keep their order;
// at most `owner_share` of them, and 1/kOwnerBytesPart of `max_bytes`, wait
// for one machine (more are dropped and counted), so a machine that floods the
// relay cannot push the other machines' notices out of it.
//
// Thread safety: post() from any thread; the sender thread is started and
// joined by its owner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vr::server {

class ConsoleRelay {
 public:
  struct Notice {
    uint32_t id = 0;
    std::vector<uint8_t> data;
  };
  // Sends the notices to the console, in order (blocking); results are not used.
  using Send = std::function<void(std::span<const Notice> batch)>;

  // The most notices of one batch, and how long the sender gathers notices
  // after the first one came (the console's lists are that much later). A
  // trickle of notices (a fleet at rest reports every few milliseconds) then
  // costs the sender a few wake-ups and round trips a second; a stream fills
  // its batches before the moment is over, so the moment never slows it.
  static constexpr size_t kBatch = 64;
  static constexpr std::chrono::milliseconds kGather{300};

  // Notices waiting at most (machines); a server of 100,000 agents whose
  // console stalls keeps each machine's newest state up to this many.
  static constexpr size_t kDefaultCapacity = 131072;
  // Notices posted in order for one machine waiting at most.
  static constexpr size_t kDefaultOwnerShare = 1024;
  // The data of the notices waiting at most (a message carries up to 64 KiB),
  // and the part of it one machine's notices in order may take.
  static constexpr size_t kDefaultMaxBytes = 64u << 20;
  static constexpr size_t kOwnerBytesPart = 64;

  explicit ConsoleRelay(Send send, size_t capacity = kDefaultCapacity, std::chrono::milliseconds gather = kGather,
                        size_t owner_share = kDefaultOwnerShare, size_t max_bytes = kDefaultMaxBytes);
  ~ConsoleRelay();  // stop()
  ConsoleRelay(const ConsoleRelay&) = delete;
  ConsoleRelay& operator=(const ConsoleRelay&) = delete;

  // False when already started or the thread cannot be started.
  bool start();
  // Joins the sender (a send in progress ends by its own time-out or the
  // endpoint's stop); notices still waiting are dropped.
  void stop();

  // The key of a machine: its id, or without one its name and address. Made
  // for every report, so it takes no formatting and, with an id, no allocation.
  struct Key {
    uint32_t machine_id = 0;
    uint32_t ipv4 = 0;    // only without an id
    std::string name;     // only without an id
    uint64_t serial = 0;  // only a notice posted in order (then machine_id: whose share)
    uint32_t kind = 0;    // only a machine's notice of one kind (notice_key)
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept;
  };
  static Key machine_key(uint32_t machine_id, std::string_view name, uint32_t ipv4);
  // The key of a machine's notices of message `id` (apart from its reports):
  // the newest of them replaces the one still waiting. Machine 0 gives one
  // key for all machines.
  static Key notice_key(uint32_t machine_id, uint32_t id);
  // Queues message `id` for the console under `key` (see the file comment).
  void post(Key key, uint32_t id, std::vector<uint8_t> data);
  // Queues message `id` under a key of its own: nothing replaces it, and it
  // goes in its place among the others (the task notices keep their order).
  // `machine`: the machine it is about, whose share it takes (0: none).
  void post_in_order(uint32_t id, std::vector<uint8_t> data, uint32_t machine = 0);

  size_t waiting() const;
  uint64_t replaced() const;  // notices overtaken by a newer one of their machine
  uint64_t dropped() const;   // notices dropped because the queue or a machine's share was full
  size_t waiting_bytes() const;  // the data of the notices waiting
  uint64_t sent() const;
  // The times a post woke the sender (the first notice of a stream or a full
  // batch).
  uint64_t wakeups() const;

 private:
  void run(std::stop_token st);
  // Queues the notice (mutex_ held): true when the sender needs a call.
  bool post_locked(Key key, uint32_t id, std::vector<uint8_t> data);
  // A notice of `key` with `bytes` of data leaves the queue (mutex_ held):
  // the queue's bytes and its machine's share get its place back.
  void left_locked(const Key& key, size_t bytes);
  // Drops the oldest notices while the queue is over its bounds (mutex_ held).
  void trim_locked();

  const Send send_;
  const size_t capacity_;
  const std::chrono::milliseconds gather_;
  const size_t owner_share_;
  const size_t max_bytes_;
  const size_t owner_bytes_;
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<Key> order_;                             // keys, oldest first
  std::unordered_map<Key, Notice, KeyHash> entries_;  // one per key in order_
  uint64_t replaced_ = 0, dropped_ = 0, sent_ = 0, wakeups_ = 0;
  uint64_t serial_ = 0;  // the last key of post_in_order
  size_t bytes_ = 0;  // data of the notices waiting
  struct Share {
    size_t notices = 0, bytes = 0;
  };
  std::unordered_map<uint32_t, Share> per_owner_;  // in-order notices waiting, by machine
  // The sender is in a stream: it gathers, or sends and gathers next, and
  // looks at the queue again without a call.
  bool streaming_ = false;
  std::jthread thread_;
};

}  // namespace vr::server
