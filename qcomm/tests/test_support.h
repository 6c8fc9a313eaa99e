// Helpers of the qcomm tests: addresses, a receive loop that acts per message id,
// and raw TCP clients that speak (or break) the wire format by hand.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qcomm/qcomm.h"

namespace vr::qcomm::test {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

struct Seen {
  uint32_t addr = 0;
  uint32_t port = 0;
  uint32_t id = 0;
  std::vector<uint8_t> data;
};

// What the loop does with a message of a given id.
struct Act {
  enum Kind { answer, release, answer_late, answer_twice, echo } kind = release;  // echo: answer the first u32 of the data
  int32_t status = 0;
  int delay_ms = 0;
};

// A receive loop on its own thread, like the programs' loops: receive, act by
// id (answer or not), release; ends when the receive returns a negative result.
class Loop {
 public:
  Loop(QcommHandle ep, std::map<uint32_t, Act> acts, uint32_t buffer_size = 65536)
      : ep_(ep), acts_(std::move(acts)), buffer_(buffer_size) {
    thread_ = std::thread([this] { run(); });
  }
  ~Loop() { join(); }
  void join() {
    if (thread_.joinable()) {
      QcommStop(ep_);
      thread_.join();
    }
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  int32_t end_result() const { return end_result_; }
  std::vector<int32_t> second_answers() {
    std::lock_guard lock(mu_);
    return second_answers_;
  }

 private:
  void run() {
    while (true) {
      Seen s;
      uint32_t length = 0;
      const int32_t msg = QcommReceive(ep_, &s.addr, &s.port, &s.id, &length, buffer_.data(),
                                       static_cast<uint32_t>(buffer_.size()));
      if (msg < 0) {
        end_result_ = msg;
        return;
      }
      s.data.assign(buffer_.begin(), buffer_.begin() + length);
      {
        std::lock_guard lock(mu_);
        seen_.push_back(s);
      }
      auto it = acts_.find(s.id);
      const Act act = it == acts_.end() ? Act{} : it->second;
      if (act.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(act.delay_ms));
      if (act.kind == Act::answer || act.kind == Act::answer_late) QcommAnswer(ep_, msg, act.status);
      if (act.kind == Act::echo && s.data.size() >= 4) {
        const int32_t v = static_cast<int32_t>(s.data[0] | (s.data[1] << 8) | (s.data[2] << 16) |
                                               (static_cast<uint32_t>(s.data[3]) << 24));
        QcommAnswer(ep_, msg, v);
      }
      if (act.kind == Act::answer_twice) {
        QcommAnswer(ep_, msg, act.status);
        const int32_t second = QcommAnswer(ep_, msg, act.status + 1);
        std::lock_guard lock(mu_);
        second_answers_.push_back(second);
      }
      QcommRelease(ep_, msg);
    }
  }

  QcommHandle ep_;
  std::map<uint32_t, Act> acts_;
  std::vector<uint8_t> buffer_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::vector<int32_t> second_answers_;
  int32_t end_result_ = 0;
  std::thread thread_;
};

// A plain blocking TCP client bound to `from`, for frames written by hand.
class RawClient {
 public:
  RawClient(uint32_t from, uint32_t to, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(from);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_addr.s_addr = htonl(to);
    dst.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0;
  }
  // A connection accepted by a RawListener.
  explicit RawClient(int accepted) : fd_(accepted), connected_(accepted >= 0) {}
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  bool write(const std::vector<uint8_t>& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads up to `n` bytes within `ms`; fewer when the peer closed or time ran out.
  std::vector<uint8_t> read(size_t n, int ms) {
    std::vector<uint8_t> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      uint8_t b[256];
      const ssize_t got = ::recv(fd_, b, std::min(sizeof b, n - out.size()), 0);
      if (got <= 0) {
        closed_by_peer_ = true;
        break;
      }
      out.insert(out.end(), b, b + got);
    }
    return out;
  }
  // True when the peer closes the connection within `ms`.
  bool peer_closes_within(int ms) {
    read(1u << 20, ms);
    return closed_by_peer_;
  }
  // True when the peer has closed the connection by now (reads what came,
  // waits for nothing).
  bool peer_closed_now() {
    uint8_t b[256];
    ssize_t got = 0;
    while ((got = ::recv(fd_, b, sizeof b, MSG_DONTWAIT)) > 0) {
    }
    if (got == 0) closed_by_peer_ = true;
    return closed_by_peer_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_by_peer_ = false;
};

// A listening socket of the test's own, to see what a sender does on its
// connection (its frames, when it closes).
class RawListener {
 public:
  RawListener(uint32_t addr, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addr);
    a.sin_port = htons(port);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
  }
  ~RawListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return listening_; }
  // The next connection within `ms` (not connected() when none came).
  std::unique_ptr<RawClient> accept(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::make_unique<RawClient>(-1);
    return std::make_unique<RawClient>(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

// Little-endian byte building for frames written by hand.
inline void le16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Frames written by hand.
inline std::vector<uint8_t> hello_bytes(uint32_t magic, uint16_t version, uint16_t flags, uint32_t port) {
  std::vector<uint8_t> f;
  le32(f, magic);
  le16(f, version);
  le16(f, flags);
  le32(f, port);
  return f;
}

inline std::vector<uint8_t> message_bytes(uint16_t marker, uint16_t kind, uint32_t seq, uint32_t id,
                                          const std::vector<uint8_t>& data, uint32_t length_field) {
  std::vector<uint8_t> f;
  le16(f, marker);
  le16(f, kind);
  le32(f, seq);
  le32(f, id);
  le32(f, length_field);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

inline std::vector<uint8_t> reply_bytes(uint16_t outcome, uint32_t seq, int32_t status) {
  std::vector<uint8_t> f;
  le16(f, 0x5251);
  le16(f, outcome);
  le32(f, seq);
  le32(f, static_cast<uint32_t>(status));
  return f;
}

inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace vr::qcomm::test
