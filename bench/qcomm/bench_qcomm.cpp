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
//   second baseline, "funnel": plain TCP whose reading threads hand every
//     message to ONE consumer thread that writes the reply, the shape of a
//     receive loop (every message passes one thread). The receive loop is
//     also given as a ratio to it (round trip and rate).
//
// Each figure also gives the process's processor time per message (user +
// system, over the counted interval), which depends much less on what else
// the machine runs than the rates do; the load average is printed with each
// table row. On a machine shared with other work, the rates mostly measure how
// much processor time each design's threads get; compare the cpu figures too.
//
//   bench_qcomm [--seconds S] [--rounds N]   (default 1 s per measurement, 5 rounds;
//   the medians are printed)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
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
int g_rounds = 5;

// One measurement: messages per second, and processor microseconds of the
// whole process per message over the counted interval.
struct Rate {
  double per_second = 0;
  double cpu_us = 0;
};

double cpu_seconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

double load_average() {
  double l[1] = {0};
  return ::getloadavg(l, 1) == 1 ? l[0] : -1;
}

// Counts the interval: warm-up, then g_seconds with `counting` set.
template <typename Total>
Rate measure(std::atomic<bool>& counting, const Total& total) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // warm-up
  const double cpu0 = cpu_seconds();
  counting = true;
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(g_seconds));
  counting = false;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu0;
  // The senders add their counts when they stop; read the total after.
  const double n = static_cast<double>(total());
  return Rate{n / elapsed, n > 0 ? cpu * 1e6 / n : 0};
}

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
// connection. With `funnel`, the server threads only read: each message is
// queued for one consumer thread, which writes every reply. Returns round trips
// per second over all connections.
Rate plain_rate(int connections, size_t payload, uint16_t port, bool funnel = false) {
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
  // The funnel: descriptors whose message waits for its reply.
  std::mutex fmu;
  std::condition_variable fcv;
  std::deque<int> fqueue;
  bool fstop = false;
  std::thread consumer;
  if (funnel) {
    consumer = std::thread([&] {
      const uint8_t reply[12] = {};
      std::unique_lock lock(fmu);
      while (true) {
        fcv.wait(lock, [&] { return fstop || !fqueue.empty(); });
        if (fstop) return;
        const int fd = fqueue.front();
        fqueue.pop_front();
        lock.unlock();
        write_full(fd, reply, sizeof reply);
        lock.lock();
      }
    });
  }
  // Accepted descriptors and their reading threads; closed after the consumer
  // has stopped, so it never writes to a descriptor that was reused.
  std::vector<int> accepted;
  std::thread acceptor([&] {
    for (int i = 0; i < connections; ++i) {
      const int fd = ::accept(lfd, nullptr, nullptr);
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      accepted.push_back(fd);
      servers.emplace_back([fd, payload, funnel, &fmu, &fcv, &fqueue] {
        std::vector<uint8_t> buf(payload + 16);
        const uint8_t reply[12] = {};
        while (read_full(fd, buf.data(), buf.size())) {
          if (funnel) {
            {
              std::lock_guard lock(fmu);
              fqueue.push_back(fd);
            }
            fcv.notify_one();
          } else if (!write_full(fd, reply, sizeof reply)) {
            break;
          }
        }
      });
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
      ::close(fd);  // the server side's read ends
    });
  }
  acceptor.join();
  const Rate r = measure(counting, [&] {
    stop = true;
    for (auto& t : clients) t.join();
    return total.load();
  });
  for (auto& t : servers) t.join();
  if (consumer.joinable()) {
    {
      std::lock_guard lock(fmu);
      fstop = true;
    }
    fcv.notify_one();
    consumer.join();
  }
  for (int fd : accepted) ::close(fd);
  ::close(lfd);
  return r;
}

int32_t answer_one(void*, uint32_t, uint32_t, uint32_t, uint32_t, const void*) { return 1; }

// qcomm: `senders` endpoints on their own addresses, each with one thread
// sending to the receiver. Returns round trips per second over all senders.
Rate qcomm_rate(int senders, size_t payload, uint16_t port, bool callback) {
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
  const Rate r = measure(counting, [&] {
    stop = true;
    for (auto& t : threads) t.join();
    return total.load();
  });
  for (auto h : tx) QcommClose(h);
  QcommStop(rx);
  if (loop.joinable()) loop.join();
  QcommClose(rx);
  if (failures) std::fprintf(stderr, "warning: %d sends did not return 1\n", failures.load());
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The medians of one table row's measurements (each list one per round).
struct Row {
  std::vector<double> rate, cpu;
  void add(const Rate& r) {
    rate.push_back(r.per_second);
    cpu.push_back(r.cpu_us);
  }
  double us() const { return 1e6 / median(rate); }
  double cpu_us() const { return median(cpu); }
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) g_seconds = std::atof(argv[++i]);
    if (std::strcmp(argv[i], "--rounds") == 0) g_rounds = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--profile") == 0) {
      // One measurement alone, for a profiler: plain, funnel, callback or loop
      // with 64 senders, or plain1, funnel1, callback1, loop1 with one.
      std::string what = argv[++i];
      int senders = 64;
      if (what.back() == '1') {
        senders = 1;
        what.pop_back();
      }
      const Rate r = what == "plain"    ? plain_rate(senders, 16, 8390)
                     : what == "funnel" ? plain_rate(senders, 16, 8390, true)
                                        : qcomm_rate(senders, 16, 8391, what == "callback");
      std::printf("%s: %.0f msg/s, %.1f us cpu/msg\n", what.c_str(), r.per_second, r.cpu_us);
      return 0;
    }
  }
  if (g_seconds <= 0) g_seconds = 1.0;
  uint16_t port = 8400;
  std::printf(
      "bench_qcomm: %.1f s per measurement, %d rounds (medians; the kinds alternate within each round;\n"
      "  cpu = processor time of the whole process per message; load = 1-minute load average)\n",
      g_seconds, g_rounds);
  for (size_t payload : {size_t{16}, size_t{2048}}) {
    const double load0 = load_average();
    Row plain, funnel, loop, cb;
    std::vector<double> loop_ratio, cb_ratio, loop_funnel_ratio;
    for (int r = 0; r < g_rounds; ++r) {
      plain.add(plain_rate(1, payload, port++));
      funnel.add(plain_rate(1, payload, port++, true));
      loop.add(qcomm_rate(1, payload, port++, false));
      cb.add(qcomm_rate(1, payload, port++, true));
      loop_ratio.push_back(plain.rate.back() / loop.rate.back());
      cb_ratio.push_back(plain.rate.back() / cb.rate.back());
      loop_funnel_ratio.push_back(funnel.rate.back() / loop.rate.back());
    }
    std::printf(
        "round trip %4zu B: plain %.1f us (cpu %.1f) | qcomm loop %.1f us (cpu %.1f), ratio %.2f | qcomm callback "
        "%.1f us (cpu %.1f), ratio %.2f (goal <= 1.50)\n"
        "                   funnel %.1f us (cpu %.1f) | qcomm loop / funnel %.2f | load %.1f -> %.1f\n",
        payload, plain.us(), plain.cpu_us(), loop.us(), loop.cpu_us(), median(loop_ratio), cb.us(), cb.cpu_us(),
        median(cb_ratio), funnel.us(), funnel.cpu_us(), median(loop_funnel_ratio), load0, load_average());
  }
  for (size_t payload : {size_t{16}, size_t{2048}}) {
    const double load0 = load_average();
    Row plain, funnel, loop, cb;
    std::vector<double> loop_ratio, cb_ratio, loop_funnel_ratio;
    for (int r = 0; r < g_rounds; ++r) {
      plain.add(plain_rate(64, payload, port++));
      cb.add(qcomm_rate(64, payload, port++, true));
      loop.add(qcomm_rate(64, payload, port++, false));
      funnel.add(plain_rate(64, payload, port++, true));
      loop_ratio.push_back(loop.rate.back() / plain.rate.back());
      cb_ratio.push_back(cb.rate.back() / plain.rate.back());
      loop_funnel_ratio.push_back(loop.rate.back() / funnel.rate.back());
    }
    std::printf(
        "64 senders %4zu B: plain %.0f msg/s (cpu %.1f us) | qcomm callback %.0f msg/s (cpu %.1f us), ratio %.2f | "
        "qcomm loop %.0f msg/s (cpu %.1f us), ratio %.2f (goal >= 0.50)\n"
        "                   funnel %.0f msg/s (cpu %.1f us) | qcomm loop / funnel %.2f | load %.1f -> %.1f\n",
        payload, median(plain.rate), plain.cpu_us(), median(cb.rate), cb.cpu_us(), median(cb_ratio),
        median(loop.rate), loop.cpu_us(), median(loop_ratio), median(funnel.rate), funnel.cpu_us(),
        median(loop_funnel_ratio), load0, load_average());
  }
  return 0;
}
