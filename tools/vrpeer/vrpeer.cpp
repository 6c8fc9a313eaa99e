// vrpeer: plays one side of a qcomm exchange from the command line, for operators
// and for tests that act as a console, an agent or a server.
//
//   vrpeer send ADDR PORT ID [ITEM...] [--from-port P] [--wait] [--timeout MS]
//       sends one message from this process's machine (VR_MACHINE_ADDR) and prints
//       the send's status as one line ("-12"). --wait uses the send-and-wait call.
//   vrpeer listen PORT [--answer N | --release] [--count N] [--timeout S]
//                      [--sweep-every MS]
//       prints "listening addr=A port=P", then one line per message,
//         msg from=127.9.0.3:8300 id=16500 len=4 data=01000000
//       and answers it N (default 1) or releases it unanswered; ends after N
//       messages (exit 0), after S seconds (exit 0 when no count was asked for,
//       else 3), or on SIGINT/SIGTERM (exit 0). --sweep-every sweeps the
//       endpoint's connections every MS instead of the library's period and
//       prints "sweep N" after the Nth sweep (before the next one is armed), so
//       a test can wait for a sweep that began after something it did.
//   vrpeer --version
// Data items: see payload.h. Exit status 2 for a wrong command line, 1 when the
// endpoint cannot be opened.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/base/ipv4.h"
#include "common/base/machine_env.h"
#include "qcomm/qcomm.h"
#include "qcomm/qcomm_test_hooks.h"
#include "tools/vrpeer/payload.h"

namespace {

using vr::vrpeer::parse_number;

int usage() {
  std::fprintf(stderr,
               "usage: vrpeer send ADDR PORT ID [u32:N|u16:N|u8:N|str:T|strz:T|hex:HH|@FILE]... "
               "[--from-port P] [--wait] [--timeout MS]\n"
               "       vrpeer listen PORT [--answer N | --release] [--count N] [--timeout S] "
               "[--sweep-every MS]\n"
               "       vrpeer --version\n");
  return 2;
}

bool number_arg(const char* text, unsigned bits, uint32_t& out) {
  auto v = parse_number(text ? text : "", bits);
  if (!v) return false;
  out = *v;
  return true;
}

int cmd_send(int argc, char** argv) {
  if (argc < 3) return usage();
  auto addr = vr::parse_ipv4(argv[0]);
  uint32_t port = 0, id = 0;
  if (!addr || !number_arg(argv[1], 16, port) || !number_arg(argv[2], 32, id)) return usage();
  uint32_t from_port = 0, timeout_ms = 0;
  bool wait = false, have_timeout = false;
  std::vector<uint8_t> data;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--wait") {
      wait = true;
    } else if (a == "--from-port" && i + 1 < argc) {
      if (!number_arg(argv[++i], 16, from_port)) return usage();
    } else if (a == "--timeout" && i + 1 < argc) {
      if (!number_arg(argv[++i], 32, timeout_ms)) return usage();
      have_timeout = true;
    } else {
      std::string error;
      if (!vr::vrpeer::append_item(a, data, error)) {
        std::fprintf(stderr, "vrpeer: %s\n", error.c_str());
        return 2;
      }
    }
  }
  QcommHandle ep = QcommOpen(from_port);
  if (!ep) {
    std::fprintf(stderr, "vrpeer: cannot open an endpoint on port %u\n", from_port);
    return 1;
  }
  if (have_timeout) (void)QcommSetTimeout(ep, 1, timeout_ms);
  const uint32_t length = static_cast<uint32_t>(data.size());
  const int32_t status = wait ? QcommSendWait(ep, *addr, port, id, length, data.data())
                              : QcommSend(ep, *addr, port, id, length, data.data());
  std::printf("%d\n", status);
  std::fflush(stdout);
  QcommClose(ep);
  return 0;
}

void raise_descriptor_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

void print_sweep(void* /*context*/, uint64_t sweeps) {
  std::printf("sweep %llu\n", static_cast<unsigned long long>(sweeps));
  std::fflush(stdout);
}

int cmd_listen(int argc, char** argv) {
  if (argc < 1) return usage();
  uint32_t port = 0;
  if (!number_arg(argv[0], 16, port)) return usage();
  bool release = false;
  int32_t answer = 1;
  uint32_t count = 0, timeout_s = 0, sweep_ms = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    uint32_t v = 0;
    if (a == "--release") {
      release = true;
    } else if (a == "--answer" && i + 1 < argc) {
      if (!number_arg(argv[++i], 32, v)) return usage();
      answer = static_cast<int32_t>(v);
    } else if (a == "--count" && i + 1 < argc) {
      if (!number_arg(argv[++i], 32, count)) return usage();
    } else if (a == "--timeout" && i + 1 < argc) {
      if (!number_arg(argv[++i], 32, timeout_s)) return usage();
    } else if (a == "--sweep-every" && i + 1 < argc) {
      if (!number_arg(argv[++i], 32, sweep_ms) || sweep_ms == 0) return usage();
    } else {
      return usage();
    }
  }
  raise_descriptor_limit();

  // SIGINT and SIGTERM are taken by the watcher thread, never by a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const vr::MachineEnv env = vr::MachineEnv::from_environment();
  QcommHandle ep = QcommOpen(port);
  if (!ep) {
    std::fprintf(stderr, "vrpeer: cannot open port %u on %s\n", port, vr::format_ipv4(env.machine_addr).c_str());
    return 1;
  }
  if (sweep_ms != 0) {
    (void)qcomm_test_set_sweep_hook(ep, print_sweep, nullptr);
    (void)qcomm_test_set_sweep_period(ep, sweep_ms);
  }
  uint32_t max_data = 0;
  (void)QcommGetLimits(ep, nullptr, nullptr, nullptr, &max_data);
  std::printf("listening addr=%s port=%u\n", vr::format_ipv4(env.machine_addr).c_str(), port);
  std::fflush(stdout);

  bool timed_out = false;
  std::jthread watcher([&](std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (!stop.stop_requested()) {
      timespec step{0, 100 * 1000 * 1000};
      if (sigtimedwait(&signals, nullptr, &step) > 0) break;
      if (timeout_s != 0 && std::chrono::steady_clock::now() >= deadline) {
        timed_out = true;
        break;
      }
    }
    (void)QcommStop(ep);
  });

  std::vector<uint8_t> buffer(max_data);
  uint32_t received = 0;
  while (count == 0 || received < count) {
    uint32_t from = 0, from_port = 0, id = 0, length = 0;
    const int32_t msg = QcommReceive(ep, &from, &from_port, &id, &length, buffer.data(),
                                     static_cast<uint32_t>(buffer.size()));
    if (msg < 0) break;
    ++received;
    std::printf("msg from=%s:%u id=%u len=%u data=%s\n", vr::format_ipv4(from).c_str(), from_port, id, length,
                vr::vrpeer::to_hex(std::span<const uint8_t>(buffer.data(), length)).c_str());
    std::fflush(stdout);
    if (!release) (void)QcommAnswer(ep, msg, answer);
    (void)QcommRelease(ep, msg);
  }
  watcher.request_stop();
  watcher.join();
  QcommClose(ep);
  return (timed_out && count != 0 && received < count) ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vrpeer %s\n", VR_VERSION);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "send") == 0) return cmd_send(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "listen") == 0) return cmd_listen(argc - 2, argv + 2);
  return usage();
}
