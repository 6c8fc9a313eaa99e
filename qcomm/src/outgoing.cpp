// Blocking sends over pooled connections (see outgoing.h).
#include "qcomm/src/outgoing.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/base/ipv4.h"
#include "qcomm/qcomm.h"
#include "qcomm/qcomm_batch.h"
#include "qcomm/src/frames.h"
#include "qcomm/src/reply_read.h"

namespace vr::qcomm {
namespace {

// How one exchange on a connection ended.
enum class Exchange { reply, timeout, stopped, dead_before_reply, broken };

sockaddr_in make_addr(uint32_t addr, uint32_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

bool is_dead_errno(int e) { return e == EPIPE || e == ECONNRESET || e == ENOTCONN || e == ECONNABORTED; }

}  // namespace

Sender::Sender(uint32_t machine_addr, uint32_t app_port, uint32_t port_offset, int stop_fd, Runtime& runtime)
    : machine_addr_(machine_addr),
      app_port_(app_port),
      port_offset_(port_offset),
      stop_fd_(stop_fd),
      runtime_(runtime),
      open_count_(runtime.own()) {}

void Sender::close_fd(int fd) {
  ::close(fd);
  open_count_.fetch_sub(1, std::memory_order_relaxed);
}

Sender::~Sender() { close_all(); }

int32_t Sender::wait_fd(int fd, short events, const Deadline& deadline, short* revents) {
  while (true) {
    int timeout = -1;
    if (deadline.limited) {
      const auto left = deadline.at - Clock::now();
      if (left <= Clock::duration::zero()) return QCOMM_TIMEOUT;
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      timeout = static_cast<int>(std::min<int64_t>(ms, INT_MAX));
    }
    pollfd fds[2] = {{fd, events, 0}, {stop_fd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return QCOMM_UNREACHABLE;
    }
    if (fds[1].revents != 0) return QCOMM_STOPPED;
    if (fds[0].revents != 0) {
      if (revents) *revents = fds[0].revents;
      return 0;
    }
  }
}

bool Sender::take_pooled(Shard& shard, const Key& key, Conn& out) {
  while (true) {
    Conn c;
    {
      std::lock_guard lock(shard.mu);
      auto it = shard.pool.find(key);
      if (it == shard.pool.end()) return false;
      if (it->second.empty()) {
        shard.pool.erase(it);
        return false;
      }
      c = it->second.back();
      it->second.pop_back();
    }
    // A connection idle for a while may have been closed by its receiver:
    // then it has an end of stream (or stray bytes) to read. One used a moment
    // ago is taken as it is; should it be dead, the send retries once.
    if (Clock::now() - c.since < std::chrono::seconds(1)) {
      out = c;
      return true;
    }
    pollfd p{c.fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
    if (::poll(&p, 1, 0) == 0) {
      out = c;
      return true;
    }
    close_fd(c.fd);
  }
}

void Sender::give_back(Shard& shard, const Key& key, Conn conn) {
  const bool crowded = runtime_.crowded();
  {
    std::lock_guard lock(shard.mu);
    // Read under the lock, so the shard's idle list stays in time order.
    conn.since = Clock::now();
    if (crowded) {
      if (shard.recent.size() >= kRecentPerShard) shard.recent.clear();
      auto [at, first] = shard.recent.try_emplace(key, conn.since);
      const bool busy = !first && conn.since - at->second < kBusyPeer;
      at->second = conn.since;
      if (!busy) {
        close_fd(conn.fd);
        return;
      }
    }
    auto& conns = shard.pool[key];
    if (conns.size() < kPoolPerPeer) {
      conns.push_back(conn);
      shard.idle.push_back(IdleRef{conn.since, key, conn.fd});
      return;
    }
  }
  close_fd(conn.fd);
}

int32_t Sender::connect_to(const Key& key, const Deadline& deadline, Conn& out) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return QCOMM_UNREACHABLE;
  open_count_.fetch_add(1, std::memory_order_relaxed);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (machine_addr_ != 0) {
    // The source address is the simulated machine's; the port is chosen at
    // connect time so thousands of machines do not compete for ports at bind.
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    const sockaddr_in src = make_addr(machine_addr_, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&src), sizeof src) != 0) {
      close_fd(fd);
      return QCOMM_UNREACHABLE;
    }
  }
  const sockaddr_in dst = make_addr(key.addr, key.port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&dst), sizeof dst) != 0) {
    if (errno != EINPROGRESS) {
      close_fd(fd);
      return QCOMM_UNREACHABLE;
    }
    short revents = 0;
    const int32_t w = wait_fd(fd, POLLOUT, deadline, &revents);
    if (w != 0) {
      close_fd(fd);
      return w;
    }
    // A connection that failed reports an error or hang-up with its
    // readiness: only then is its error read (writable alone is connected).
    if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        close_fd(fd);
        return QCOMM_UNREACHABLE;
      }
    }
  }
  // From here on the socket blocks; the time-outs bound its waits. Its only
  // status flag was the O_NONBLOCK it was made with, so none is read first.
  if (::fcntl(fd, F_SETFL, 0) != 0) {
    close_fd(fd);
    return QCOMM_UNREACHABLE;
  }
  out = Conn{fd, 1, 0, 1, Clock::now()};
  return 0;
}

bool Sender::begin_use(Shard& shard, int fd) {
  std::lock_guard lock(shard.mu);
  // stop() sets the flag before it walks the shards: a send registered before
  // its walk is shut down by it, one registering after sees the flag.
  if (stopped_.load()) return false;
  shard.in_use.push_back(fd);
  return true;
}

bool Sender::end_use(Shard& shard, int fd) {
  std::lock_guard lock(shard.mu);
  std::erase(shard.in_use, fd);
  return stopped_.load();
}

void Sender::stop() {
  stopped_.store(true);
  for (auto& shard : shards_) {
    std::lock_guard lock(shard.mu);
    // A blocked read or write on a shut-down socket returns at once.
    for (int fd : shard.in_use) ::shutdown(fd, SHUT_RDWR);
  }
}

namespace {

bool set_io_timeout(int fd, uint32_t ms) {
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

}  // namespace

int32_t Sender::send(uint32_t addr, uint32_t port, uint32_t id, uint32_t length, const void* data, bool wait,
                     uint32_t timeout_ms) {
  QcommBatchItem item{id, length, data, 0};
  send_batch(addr, port, &item, 1, wait, timeout_ms);
  return item.result;
}

namespace {

// What a reply frame gives the caller of a send.
int32_t result_of(const Reply& rep, bool wait) {
  switch (rep.outcome) {
    case Outcome::answered: return rep.status;
    case Outcome::released: return wait ? QCOMM_RELEASED_WAIT : QCOMM_RELEASED;
    case Outcome::busy: return QCOMM_BUSY;
    case Outcome::too_large: return QCOMM_TOO_LARGE;
    case Outcome::stopped: return QCOMM_UNREACHABLE;
  }
  return QCOMM_UNREACHABLE;
}

}  // namespace

void Sender::send_batch(uint32_t addr, uint32_t port, QcommBatchItem* items, size_t count, bool wait,
                        uint32_t timeout_ms) {
  auto fail_all = [&](int32_t code) {
    for (size_t i = 0; i < count; ++i) items[i].result = code;
  };
  if (count == 0) return;
  if (addr == 0 || port > 0xFFFF || port + port_offset_ > 0xFFFF || count > kBatchMax) return fail_all(QCOMM_FAILED);
  for (size_t i = 0; i < count; ++i) {
    if (items[i].length > kMaxData || (items[i].length > 0 && items[i].data == nullptr)) return fail_all(QCOMM_FAILED);
  }

  Key key{addr, port + port_offset_, 0};
  if (addr == kLoopback && machine_addr_ != 0 && machine_addr_ != kLoopback) {
    key.addr = machine_addr_;
    key.flags = kHelloLocalAlias;
  }
  const auto started = Clock::now();
  const Deadline deadline{timeout_ms != 0, started + std::chrono::milliseconds(timeout_ms)};

  Shard& shard = shard_for(key);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Conn conn;
    const bool reused = take_pooled(shard, key, conn);
    if (!reused) {
      const int32_t c = connect_to(key, deadline, conn);
      if (c != 0) return fail_all(c);
    }
    // Reads and writes get what is left of the time-out (0 = no limit).
    uint32_t io_timeout = 0;
    if (timeout_ms != 0) {
      const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      if (used >= timeout_ms) {
        close_fd(conn.fd);
        return fail_all(QCOMM_TIMEOUT);
      }
      io_timeout = timeout_ms - static_cast<uint32_t>(used);
    }
    // Re-set only when it changed by more than a few milliseconds, to spare two
    // system calls per send.
    const bool limit_changed = (io_timeout == 0) != (conn.timeout_ms == 0);
    const uint32_t diff = io_timeout > conn.timeout_ms ? io_timeout - conn.timeout_ms : conn.timeout_ms - io_timeout;
    if (limit_changed || diff > 5) {
      if (!set_io_timeout(conn.fd, io_timeout)) {
        close_fd(conn.fd);
        return fail_all(QCOMM_UNREACHABLE);
      }
      conn.timeout_ms = io_timeout;
    }
    if (!begin_use(shard, conn.fd)) {
      close_fd(conn.fd);
      return fail_all(QCOMM_STOPPED);
    }

    // The hello (on a new connection), then every message, in one write; the
    // receiver answers each by its sequence number.
    uint8_t hello[kHelloSize];
    encode_hello(Hello{key.flags, app_port_}, hello);
    const uint32_t first_sequence = conn.next_sequence;
    conn.next_sequence += static_cast<uint32_t>(count);
    std::array<std::array<uint8_t, kMessageHeaderSize>, kBatchMax> headers;
    std::array<iovec, 2 * kBatchMax + 1> iov;
    size_t iovcnt = 0;
    if (!reused) iov[iovcnt++] = {hello, kHelloSize};
    for (size_t i = 0; i < count; ++i) {
      encode_message_header(MessageHeader{wait ? Kind::send_wait : Kind::send,
                                          first_sequence + static_cast<uint32_t>(i), items[i].id, items[i].length},
                            headers[i].data());
      iov[iovcnt++] = {headers[i].data(), kMessageHeaderSize};
      if (items[i].length > 0) iov[iovcnt++] = {const_cast<void*>(items[i].data), items[i].length};
    }

    Exchange how = Exchange::reply;
    size_t first = 0;
    while (first < iovcnt) {
      msghdr msg{};
      msg.msg_iov = iov.data() + first;
      msg.msg_iovlen = iovcnt - first;
      const ssize_t n = ::sendmsg(conn.fd, &msg, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          how = Exchange::timeout;
        } else {
          how = is_dead_errno(errno) ? Exchange::dead_before_reply : Exchange::broken;
        }
        break;
      }
      size_t left = static_cast<size_t>(n);
      while (first < iovcnt && left >= iov[first].iov_len) {
        left -= iov[first].iov_len;
        ++first;
      }
      if (first < iovcnt) {
        iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
        iov[first].iov_len -= left;
      }
    }
    std::array<uint8_t, kReplySize * kBatchMax> reply_bytes;
    const size_t want = kReplySize * count;
    size_t got = 0;
    if (how == Exchange::reply) {
      const ReplyRead r =
          read_replies(conn.fd, reply_bytes.data(), want, &got, count > 1, io_timeout, &conn.wake_bytes);
      reply_reads_.fetch_add(r.reads, std::memory_order_relaxed);
      switch (r.end) {
        case ReplyRead::whole: break;
        case ReplyRead::closed: how = got == 0 ? Exchange::dead_before_reply : Exchange::broken; break;
        case ReplyRead::timeout: how = Exchange::timeout; break;
        case ReplyRead::failed:
          how = got == 0 && is_dead_errno(r.error) ? Exchange::dead_before_reply : Exchange::broken;
          break;
      }
    }
    // A stop may have shut the socket down under this send.
    if (end_use(shard, conn.fd) && how != Exchange::reply) how = Exchange::stopped;

    if (how == Exchange::reply) {
      // Replies come in the order the receiver answered; each names its message.
      std::array<bool, kBatchMax> answered{};
      bool keep = true;
      for (size_t k = 0; k < count; ++k) {
        auto rep = decode_reply(reply_bytes.data() + k * kReplySize);
        const uint32_t index = rep ? rep->sequence - first_sequence : static_cast<uint32_t>(count);
        if (!rep || index >= count || answered[index]) {
          keep = false;
          break;
        }
        answered[index] = true;
        items[index].result = result_of(*rep, wait);
        if (rep->outcome == Outcome::stopped) keep = false;
      }
      for (size_t i = 0; i < count; ++i) {
        if (!answered[i]) items[i].result = QCOMM_UNREACHABLE;
      }
      if (keep) {
        give_back(shard, key, conn);
      } else {
        close_fd(conn.fd);
      }
      return;
    }
    close_fd(conn.fd);
    switch (how) {
      case Exchange::timeout: return fail_all(QCOMM_TIMEOUT);
      case Exchange::stopped: return fail_all(QCOMM_STOPPED);
      case Exchange::dead_before_reply:
        if (reused) {
          // The receiver had closed the idle connection, and most likely the
          // others pooled with it (it restarted): retry on a fresh one.
          drop_pool(shard, key);
          continue;
        }
        return fail_all(QCOMM_UNREACHABLE);
      default: return fail_all(QCOMM_UNREACHABLE);
    }
  }
  fail_all(QCOMM_UNREACHABLE);
}

void Sender::drop_pool(Shard& shard, const Key& key) {
  std::vector<Conn> conns;
  {
    std::lock_guard lock(shard.mu);
    auto it = shard.pool.find(key);
    if (it == shard.pool.end()) return;
    conns.swap(it->second);
    shard.pool.erase(it);
  }
  for (auto& c : conns) close_fd(c.fd);
}

size_t Sender::sweep_at_line(Clock::time_point now) {
  const int64_t ticks = now.time_since_epoch().count();
  int64_t last = line_swept_at_.load(std::memory_order_relaxed);
  const int64_t every = std::chrono::duration_cast<Clock::duration>(kLineSweepEvery).count();
  // One caller of the accepts due at once runs it; the others go on.
  if (last != 0 && ticks - last < every) return 0;
  if (!line_swept_at_.compare_exchange_strong(last, ticks, std::memory_order_relaxed)) return 0;
  return sweep(now, true);
}

size_t Sender::sweep(Clock::time_point now, bool crowded) {
  sweeps_run_.fetch_add(1, std::memory_order_relaxed);
  const auto limit = std::chrono::milliseconds(idle_limit_ms_.load(std::memory_order_relaxed));
  const Clock::duration keep = crowded ? std::min<Clock::duration>(limit, kBusyPeer) : Clock::duration(limit);
  size_t closed = 0;
  for (auto& shard : shards_) {
    std::lock_guard lock(shard.mu);
    if (!shard.recent.empty() && now - shard.recent_pruned >= kBusyPeer) {
      std::erase_if(shard.recent, [&](const auto& r) { return now - r.second >= kBusyPeer; });
      shard.recent_pruned = now;
    }
    // Oldest first: the walk ends at the first connection still within `keep`.
    while (!shard.idle.empty() && now - shard.idle.front().since > keep) {
      const IdleRef ref = shard.idle.front();
      shard.idle.pop_front();
      const auto it = shard.pool.find(ref.key);
      if (it == shard.pool.end()) continue;
      auto& conns = it->second;
      const auto c = std::find_if(conns.begin(), conns.end(),
                                  [&](const Conn& x) { return x.fd == ref.fd && x.since == ref.since; });
      if (c == conns.end()) continue;  // taken again since (or closed)
      close_fd(c->fd);
      ++closed;
      conns.erase(c);
      if (conns.empty()) shard.pool.erase(it);
    }
  }
  return closed;
}

size_t Sender::pooled(uint32_t addr, uint32_t port) {
  size_t n = 0;
  for (auto& shard : shards_) {
    std::lock_guard lock(shard.mu);
    for (const auto& [key, conns] : shard.pool) {
      if (key.addr == addr && key.port == port + port_offset_) n += conns.size();
    }
  }
  return n;
}

void Sender::close_all() {
  for (auto& shard : shards_) {
    std::lock_guard lock(shard.mu);
    for (auto& [key, conns] : shard.pool) {
      for (auto& c : conns) close_fd(c.fd);
    }
    shard.pool.clear();
    shard.idle.clear();
  }
}

}  // namespace vr::qcomm
