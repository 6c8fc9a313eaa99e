// The sending side of an endpoint: blocking sends on pooled TCP connections,
// one message at a time, or a batch of messages written together whose replies
// are read together (one round trip for the lot).
//
// A send runs on the caller's thread: it connects without blocking (poll, so a
// stop or the time-out ends the wait), then writes and reads on the blocking
// socket with the time-out as the socket's own send and receive time-outs, so a
// round trip costs one write and one read, and the reply wakes the caller
// directly (no event thread in between). A stop shuts down the sockets that
// sends are waiting on, which ends their reads at once. Each connection carries one message at a time; after its reply it
// goes back to the pool of its peer. A connection that failed, timed out or was
// answered "stopped" is closed, never pooled, so a late reply can never be taken
// for the reply to a later message. Idle pooled connections are closed after
// the endpoint's idle limit (kIdleLimit unless set; always shorter than the
// receiver's own idle limit, so the sender closes first). While the process is
// crowded (Runtime::crowded) only a busy peer's connection is pooled (one whose
// last connection came back less than kBusyPeer ago), and only for kBusyPeer: a
// peer sent to now and then gives its descriptor back to the process's one
// budget at once, a stream of messages to one peer keeps its connection. An agent keeps its
// connection to the server about as long as its report interval, so a report
// finds the last one open; the server gives way under descriptor pressure
// (admission.h). A pooled connection that turns out to be dead before any byte of its
// reply came is replaced once by a fresh one: the receiver only ever closes a
// connection with no message in progress, so the message was not taken.
// The pool is split by peer into shards with a lock each, so threads sending to
// different peers through one endpoint do not queue on one lock. Each shard
// lists its pooled connections in the order they came back, so a sweep (the
// endpoint's, and one before an accept while the process is at its line, at
// most every kLineSweepEvery) looks only at the connections it closes, not at
// every one pooled.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "qcomm/qcomm_batch.h"
#include "qcomm/src/runtime.h"

namespace vr::qcomm {

class Sender {
 public:
  using Clock = std::chrono::steady_clock;

  // machine_addr: source address of every connection (0 = the kernel's choice);
  // app_port: the port the hello announces; stop_fd: readable once the endpoint
  // was stopped, which ends every wait with -16.
  // `runtime`: its count of the library's descriptors is kept up to date
  // with every connection opened and closed.
  Sender(uint32_t machine_addr, uint32_t app_port, uint32_t port_offset, int stop_fd, Runtime& runtime);
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // The status of QcommSend (wait = false) or QcommSendWait (wait = true).
  int32_t send(uint32_t addr, uint32_t port, uint32_t id, uint32_t length, const void* data, bool wait,
               uint32_t timeout_ms);
  // Up to kBatchMax messages to one peer on one connection: written at once,
  // then every reply read; each item's result is what send() gives for it.
  void send_batch(uint32_t addr, uint32_t port, QcommBatchItem* items, size_t count, bool wait,
                  uint32_t timeout_ms);
  static constexpr size_t kBatchMax = QCOMM_BATCH_MAX;

  // Ends every send running now and every later one with -16.
  void stop();
  // Closes pooled connections idle longer than the idle limit, or, with
  // `crowded` (the process is at its line), longer than kBusyPeer. The number
  // closed. Its cost grows with the connections it closes, not with those
  // pooled.
  size_t sweep(Clock::time_point now, bool crowded = false);
  // The crowded sweep for an endpoint about to accept at the process's line:
  // run at most once per kLineSweepEvery (a pooled connection waits
  // kBusyPeer before it may go), so a stream of accepts costs one check of a
  // time each, not a walk of every shard each. The number closed (0 when not
  // due).
  size_t sweep_at_line(Clock::time_point now);
  // Sweeps run so far, by either of the two (tests).
  uint64_t sweeps_run() const { return sweeps_run_.load(std::memory_order_relaxed); }
  // The connections pooled for a peer now (diagnostics, tests).
  size_t pooled(uint32_t addr, uint32_t port);
  // The reads that brought replies so far (tests: a batch's replies take one).
  uint64_t reply_reads() const { return reply_reads_.load(std::memory_order_relaxed); }
  void close_all();
  // How long a pooled connection may stay idle (at most kMaxIdleLimit).
  void set_idle_limit(std::chrono::milliseconds limit) {
    idle_limit_ms_ = std::min(limit, std::chrono::milliseconds(kMaxIdleLimit)).count();
  }

  static constexpr std::chrono::seconds kIdleLimit{10};
  // Below the receiver's idle limit (Incoming::kIdleLimit, 60 s).
  static constexpr std::chrono::seconds kMaxIdleLimit{50};
  static constexpr size_t kPoolPerPeer = 16;
  static constexpr std::chrono::seconds kBusyPeer{1};
  static constexpr std::chrono::milliseconds kLineSweepEvery{100};
  // Peers remembered per shard for kBusyPeer (forgotten all at once beyond).
  static constexpr size_t kRecentPerShard = 4096;

 private:
  struct Key {
    uint32_t addr;
    uint32_t port;
    uint16_t flags;
    bool operator<(const Key& o) const {
      return std::tie(addr, port, flags) < std::tie(o.addr, o.port, o.flags);
    }
  };
  struct Conn {
    int fd = -1;
    uint32_t next_sequence = 1;
    uint32_t timeout_ms = 0;  // the socket's send and receive time-outs
    // The bytes a read waits for before it wakes (SO_RCVLOWAT): a batch's
    // replies are read with one wake-up, not one per reply as they come.
    uint32_t wake_bytes = 1;
    Clock::time_point since{};
  };
  struct Deadline {
    bool limited;
    Clock::time_point at;
  };

  // A connection as it came back to the pool. Stale once the connection was
  // taken again or closed: it is then no longer pooled with this `since`.
  struct IdleRef {
    Clock::time_point since;
    Key key;
    int fd;
  };
  // Pooled connections and the descriptors sends are using, of the peers
  // whose key falls in this shard.
  struct Shard {
    std::mutex mu;
    std::map<Key, std::vector<Conn>> pool;
    // The pooled connections in the order they came back (oldest first),
    // with stale entries among them until they reach the front.
    std::deque<IdleRef> idle;
    std::vector<int> in_use;
    // While crowded: when each peer's last connection came back; entries
    // older than kBusyPeer are cleared at most once per kBusyPeer.
    std::map<Key, Clock::time_point> recent;
    Clock::time_point recent_pruned{};
  };
  static constexpr size_t kShards = 16;
  Shard& shard_for(const Key& key) {
    return shards_[(key.addr * 2654435761u ^ key.port * 40503u ^ key.flags) % kShards];
  }

  void close_fd(int fd);
  // Registers the connection as in use by a send; false once stopped.
  bool begin_use(Shard& shard, int fd);
  // Ends the registration; true when the endpoint was stopped meanwhile.
  bool end_use(Shard& shard, int fd);
  bool take_pooled(Shard& shard, const Key& key, Conn& out);
  void give_back(Shard& shard, const Key& key, Conn conn);
  void drop_pool(Shard& shard, const Key& key);
  int32_t connect_to(const Key& key, const Deadline& deadline, Conn& out);
  // 0 ready (the poll's events in `*revents` when given), -5 time-out, -16
  // stopped.
  int32_t wait_fd(int fd, short events, const Deadline& deadline, short* revents = nullptr);

  const uint32_t machine_addr_;
  const uint32_t app_port_;
  const uint32_t port_offset_;
  const int stop_fd_;

  Runtime& runtime_;
  std::atomic<size_t>& open_count_;
  std::atomic<int64_t> idle_limit_ms_{std::chrono::milliseconds(kIdleLimit).count()};
  std::atomic<bool> stopped_{false};
  std::atomic<uint64_t> reply_reads_{0};
  std::atomic<uint64_t> sweeps_run_{0};
  // When sweep_at_line last ran (Clock ticks; 0: never).
  std::atomic<int64_t> line_swept_at_{0};
  std::array<Shard, kShards> shards_;
};

}  // namespace vr::qcomm
