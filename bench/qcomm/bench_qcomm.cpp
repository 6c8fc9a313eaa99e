// bench_qcomm: message round trips and aggregate message rate of qcomm against a
// plain TCP ping-pong with the same payloads and the same number of connections,
// both measured in this run, printed as ratios.
//
//   round trip (one sender, one connection; 16-byte and 2 KiB payloads):
//     plain: blocking client and a blocking server thread, TCP_NODELAY, the
//            client writes the payload and a 16-byte header, the server answers
//            12 bytes (the sizes of qcomm's frames);
//     qcomm: QcommSend to a receive loop (QcommReceive, QcommAnswer,
//            QcommRelease) and to a receive callback.
//     ratio = qcomm time per round trip / plain time (goal: at most 1.5)
//   rate (64 senders on 64 connections, each a ping-pong):
//     plain: 64 client threads and 64 server threads;
//     qcomm: 64 endpoints (64 machines) sending to one endpoint, answered by its
//            callback, and by one receive loop.
//     ratio = qcomm messages per second / plain (goal: at least 0.5)
//
//   bench_qcomm [--seconds S] [--rounds N]   (default 1 s per measurement, 3 rounds;
//   the medians are printed)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qcomm/qcomm.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return (a << 24) | (b << 16) | (c << 8) | d; }

constexpr uint32_t kReceiverAddr = ip(127, 31, 250, 1);
double g_seconds = 1.0;
int g_rounds = 3;

sockaddr_in sock_addr(uint32_t addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(port);
  return sa;
}

bool read_full(int fd, void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  while (n > 0) {
    const ssize_t r = ::recv(fd, b, n, 0);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool write_full(int fd, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    const ssize_t r = ::send(fd, b, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Plain TCP ping-pong: `connections` client threads, a server thread per
// connection. Returns round trips per second over all connections.
double plain_rate(int connections, size_t payload, uint16_t port) {
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = sock_addr(kReceiverAddr, port);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(lfd, 256) != 0) {
    std::perror("plain listen");
    std::exit(1);
  }
  std::atomic<bool> stop{false};
  std::atomic<bool> counting{false};
  std::atomic<uint64_t> total{0};
  std::vector<std::thread> servers, clients;
  servers.emplace_back([&] {
    for (int i = 0; i < connections; ++i) {
      const int fd = ::accept(lfd, nullptr, nullptr);
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread([fd, payload] {
        std::vector<uint8_t> buf(payload + 16);
        uint8_t reply[12] = {};
        while (read_full(fd, buf.data(), buf.size()) && write_full(fd, reply, sizeof reply)) {
        }
        ::close(fd);
      }).detach();
    }
  });
  for (int c = 0; c < connections; ++c) {
    clients.emplace_back([&, c] {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      sockaddr_in src = sock_addr(ip(127, 31, 251, 1 + static_cast<uint32_t>(c)), 0);
      ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
      sockaddr_in dst = sock_addr(kReceiverAddr, port);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
        std::perror("plain connect");
        std::exit(1);
      }
      std::vector<uint8_t> msg(payload + 16, 0x5A);
      uint8_t reply[12];
      uint64_t n = 0;
      while (!stop) {
        if (!write_full(fd, msg.data(), msg.size()) || !read_full(fd, reply, sizeof reply)) break;
        if (counting) ++n;
      }
      total += n;
      ::close(fd);
    });
  }
  servers[0].join();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // warm-up
  counting = true;
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(g_seconds));
  counting = false;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (auto& t : clients) t.join();
  ::close(lfd);
  return static_cast<double>(total.load()) / elapsed;
}

int32_t answer_one(void*, uint32_t, uint32_t, uint32_t, uint32_t, const void*) { return 1; }

// qcomm: `senders` endpoints on their own addresses, each with one thread
// sending to the receiver. Returns round trips per second over all senders.
double qcomm_rate(int senders, size_t payload, uint16_t port, bool callback) {
  QcommHandle rx = QcommOpenOn(kReceiverAddr, port, 0);
  if (!rx) {
    std::fprintf(stderr, "cannot open the receiver\n");
    std::exit(1);
  }
  std::thread loop;
  if (callback) {
    QcommSetCallback(rx, answer_one, nullptr);
  } else {
    loop = std::thread([rx] {
      std::vector<uint8_t> buf(65536);
      uint32_t a, p, id, len;
      while (true) {
        const int32_t m = QcommReceive(rx, &a, &p, &id, &len, buf.data(), static_cast<uint32_t>(buf.size()));
        if (m < 0) return;
        QcommAnswer(rx, m, 1);
        QcommRelease(rx, m);
      }
    });
  }
  std::vector<QcommHandle> tx(senders);
  for (int s = 0; s < senders; ++s) {
    tx[s] = QcommOpenOn(ip(127, 31, 252, 1 + static_cast<uint32_t>(s)), 8300, 0);
    if (!tx[s]) {
      std::fprintf(stderr, "cannot open sender %d\n", s);
      std::exit(1);
    }
  }
  std::atomic<bool> stop{false};
  std::atomic<bool> counting{false};
  std::atomic<uint64_t> total{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  std::vector<uint8_t> msg(payload, 0x5A);
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([&, s] {
      uint64_t n = 0;
      while (!stop) {
        if (QcommSend(tx[s], kReceiverAddr, port, 1, static_cast<uint32_t>(msg.size()), msg.data()) != 1) {
          ++failures;
        }
        if (counting) ++n;
      }
      total += n;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // warm-up
  counting = true;
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(g_seconds));
  counting = false;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (auto& t : threads) t.join();
  for (auto h : tx) QcommClose(h);
  QcommStop(rx);
  if (loop.joinable()) loop.join();
  QcommClose(rx);
  if (failures) std::fprintf(stderr, "warning: %d sends did not return 1\n", failures.load());
  return static_cast<double>(total.load()) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) g_seconds = std::atof(argv[++i]);
    if (std::strcmp(argv[i], "--rounds") == 0) g_rounds = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--profile") == 0) {
      // One measurement alone, for a profiler: plain, callback or loop with 64
      // senders, or plain1, callback1, loop1 with one.
      std::string what = argv[++i];
      int senders = 64;
      if (what.back() == '1') {
        senders = 1;
        what.pop_back();
      }
      const double r =
          what == "plain" ? plain_rate(senders, 16, 8390) : qcomm_rate(senders, 16, 8391, what == "callback");
      std::printf("%s: %.0f msg/s\n", what.c_str(), r);
      return 0;
    }
  }
  if (g_seconds <= 0) g_seconds = 1.0;
  uint16_t port = 8400;
  std::printf("bench_qcomm: %.1f s per measurement, %d rounds (medians; plain and qcomm alternate)\n", g_seconds,
              g_rounds);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (size_t payload : {size_t{16}, size_t{2048}}) {
    std::vector<double> plain, loop, cb, loop_ratio, cb_ratio;
    for (int r = 0; r < g_rounds; ++r) {
      plain.push_back(plain_rate(1, payload, port++));
      loop.push_back(qcomm_rate(1, payload, port++, false));
      cb.push_back(qcomm_rate(1, payload, port++, true));
      loop_ratio.push_back(plain.back() / loop.back());
      cb_ratio.push_back(plain.back() / cb.back());
    }
    std::printf(
        "round trip %4zu B: plain %.1f us | qcomm loop %.1f us, ratio %.2f | qcomm callback %.1f us, ratio %.2f "
        "(goal <= 1.50)\n",
        payload, 1e6 / median(plain), 1e6 / median(loop), median(loop_ratio), 1e6 / median(cb), median(cb_ratio));
  }
  for (size_t payload : {size_t{16}, size_t{2048}}) {
    std::vector<double> plain, loop, cb, loop_ratio, cb_ratio;
    for (int r = 0; r < g_rounds; ++r) {
      plain.push_back(plain_rate(64, payload, port++));
      cb.push_back(qcomm_rate(64, payload, port++, true));
      loop.push_back(qcomm_rate(64, payload, port++, false));
      loop_ratio.push_back(loop.back() / plain.back());
      cb_ratio.push_back(cb.back() / plain.back());
    }
    std::printf(
        "64 senders %4zu B: plain %.0f msg/s | qcomm callback %.0f msg/s, ratio %.2f | qcomm loop %.0f msg/s, "
        "ratio %.2f (goal >= 0.50)\n",
        payload, median(plain), median(cb), median(cb_ratio), median(loop), median(loop_ratio));
  }
  return 0;
}
