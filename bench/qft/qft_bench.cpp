// qft_bench: QFT throughput for one file (100 MiB by default) between two
// simulated machines in this process, against two baselines measured in the same
// run: a plain TCP stream copy of the same file over loopback, and the messaging
// library's own rate for 2 KiB messages (QcommSendWait to a receive callback, the
// way QFT's pieces travel). The target is QFT >= 0.8 x (message rate x 2040 bytes).
//
//   qft_bench [--mib N] [--messages N] [--rounds 5]
// Addresses 127.61.7.2 and .3, ports offset by 33000.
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
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/qft/qft.h"
#include "qcomm/qcomm.h"

namespace {

constexpr uint32_t kServer = (127u << 24) | (61u << 16) | (7u << 8) | 2;
constexpr uint32_t kClient = (127u << 24) | (61u << 16) | (7u << 8) | 3;
constexpr uint32_t kOffset = 33000;
constexpr uint16_t kTcpPort = 33999;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

sockaddr_in addr_of(uint32_t host_order, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(host_order);
  a.sin_port = htons(port);
  return a;
}

// Plain TCP: one stream from the file to a file, read and written in 64 KiB steps.
double tcp_copy(const std::string& from, const std::string& to) {
  int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = addr_of(kServer, kTcpPort);
  if (::bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(ls, 1) != 0) {
    std::perror("tcp baseline");
    std::exit(1);
  }
  auto t0 = Clock::now();
  std::thread receiver([&] {
    int s = ::accept(ls, nullptr, nullptr);
    std::FILE* out = std::fopen(to.c_str(), "wb");
    std::vector<char> buf(65536);
    ssize_t n;
    while ((n = ::read(s, buf.data(), buf.size())) > 0) std::fwrite(buf.data(), 1, size_t(n), out);
    std::fclose(out);
    ::close(s);
  });
  int c = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in ca = addr_of(kClient, 0);
  ::bind(c, reinterpret_cast<sockaddr*>(&ca), sizeof ca);
  if (::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    std::perror("tcp baseline connect");
    std::exit(1);
  }
  std::FILE* in = std::fopen(from.c_str(), "rb");
  std::vector<char> buf(65536);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
    size_t off = 0;
    while (off < n) {
      ssize_t w = ::write(c, buf.data() + off, n - off);
      if (w <= 0) std::exit(1);
      off += size_t(w);
    }
  }
  std::fclose(in);
  ::close(c);
  receiver.join();
  ::close(ls);
  return seconds_since(t0);
}

int32_t take(void* ctx, uint32_t, uint32_t, uint32_t, uint32_t, const void*) {
  static_cast<std::atomic<uint64_t>*>(ctx)->fetch_add(1);
  return 1;
}

// 2 KiB messages, each sent with QcommSendWait and taken by a receive callback.
double message_rate(QcommHandle from, QcommHandle to, int count) {
  std::atomic<uint64_t> taken{0};
  if (QcommSetCallback(to, take, &taken) != QCOMM_RELEASED_WAIT) std::exit(1);
  std::vector<uint8_t> data(2048, 0x5A);
  for (int i = 0; i < 200; ++i) (void)QcommSendWait(from, kClient, 7001, 42, 2048, data.data());
  auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (QcommSendWait(from, kClient, 7001, 42, 2048, data.data()) != 1) {
      std::fprintf(stderr, "message baseline: send failed\n");
      std::exit(1);
    }
  }
  double s = seconds_since(t0);
  (void)QcommRemoveCallback(to, take, &taken);
  return count / s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The first three fields of /proc/loadavg (1, 5 and 15 minutes).
std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  if (!(f >> a >> b >> c)) return "unknown";
  return a + " " + b + " " + c;
}

bool same(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 100;
  int messages = 0;  // default: as many as the file has pieces, so both take as long
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--messages") == 0) messages = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "qft-bench-XXXXXX").string();
  std::string dir = ::mkdtemp(tmpl.data());
  std::filesystem::create_directory(dir + "/served");
  const std::string src = dir + "/served/file.bin";
  {
    std::mt19937_64 rng(1);
    std::ofstream f(src, std::ios::binary);
    std::vector<uint64_t> chunk(1 << 17);
    for (size_t m = 0; m < mib; ++m) {
      for (auto& v : chunk) v = rng();
      f.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size() * 8));
    }
  }
  const double bytes = double(mib) * 1024 * 1024;
  if (messages <= 0) messages = static_cast<int>(bytes / vr::kQftPieceSize);

  QcommHandle server_ep = QcommOpenOn(kServer, vr::kQftPort, kOffset);
  QcommHandle client_ep = QcommOpenOn(kClient, 7001, kOffset);
  if (!server_ep || !client_ep) {
    std::fprintf(stderr, "qft_bench: cannot open endpoints\n");
    return 1;
  }
  QcommHandle sender_ep = QcommOpenOn(kServer, 7002, kOffset);
  vr::QftServerConfig cfg;
  cfg.accept = [](uint32_t a) { return a == kClient; };
  cfg.served_folders = {dir + "/served"};
  vr::QftServerThread server(server_ep, cfg);
  if (server.Start() != 0) return 1;

  // The machine is shared: the three measurements alternate in rounds, so a busy
  // moment weighs on one round rather than on one side. Each round gives its own
  // ratios; the medians of the rounds are reported, with the best for reference.
  std::vector<double> tcp_rates, msg_rates, qft_rates, ratios, tcp_ratios;
  bool ok = true;
  const std::string load_before = load_average();
  for (int round = 0; round < rounds; ++round) {
    double tcp = bytes / tcp_copy(src, dir + "/tcp.bin");
    double r = message_rate(sender_ep, client_ep, messages);
    auto t0 = Clock::now();
    int32_t rc = vr::qft_getfile(client_ep, kServer, src, dir + "/qft.bin", nullptr, nullptr);
    double q = bytes / seconds_since(t0);
    ok = ok && rc == 0 && same(src, dir + "/qft.bin");
    tcp_rates.push_back(tcp);
    msg_rates.push_back(r);
    qft_rates.push_back(q);
    ratios.push_back(q / (r * vr::kQftPieceSize));
    tcp_ratios.push_back(q / tcp);
    std::printf("round %2d: TCP %8.1f MiB/s  messages %7.0f/s  QFT %7.1f MiB/s  "
                "QFT/bound %.2f  QFT/TCP %.3f\n",
                round + 1, tcp / (1024.0 * 1024.0), r, q / (1024.0 * 1024.0), ratios.back(),
                tcp_ratios.back());
    std::fflush(stdout);
  }
  const std::string load_after = load_average();
  server.QftServerStop();
  (void)QcommClose(sender_ep);
  (void)QcommClose(client_ep);

  const double mb = 1024.0 * 1024.0;
  double rate = median(msg_rates);
  std::printf("file size                    %zu MiB, %d rounds, medians of the rounds\n", mib,
              rounds);
  std::printf("load average                 before: %s  after: %s  (%u CPUs)\n",
              load_before.c_str(), load_after.c_str(), std::thread::hardware_concurrency());
  std::printf("plain TCP stream copy        %9.1f MiB/s\n", median(tcp_rates) / mb);
  std::printf("qcomm 2 KiB messages         %9.0f msg/s  (x 2040 bytes = %.1f MiB/s)\n", rate,
              rate * vr::kQftPieceSize / mb);
  std::printf("QFT                          %9.1f MiB/s  (%s)\n", median(qft_rates) / mb,
              ok ? "file identical" : "TRANSFER FAILED");
  std::printf("QFT / message bound          %9.2f  median of the rounds' ratios (target >= 0.80)\n",
              median(ratios));
  std::printf("  lowest / highest round     %9.2f / %.2f\n",
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  std::printf("QFT / plain TCP              %9.3f  median of the rounds' ratios\n",
              median(tcp_ratios));
  std::fflush(stdout);
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
