// vrqft: the QFT serving side and requester as a command-line program.
//
//   vrqft serve DIR... [--port 700] [--accept ADDR]...
//       serves the files below the folders on this machine (VR_MACHINE_ADDR) until
//       SIGTERM or SIGINT; senders other than 127.0.0.1 must be named by --accept
//       (a machine with the management server registered serves every sender).
//   vrqft get ADDR REMOTE_PATH LOCAL_PATH [--port 700] [--local-port 7001]
//       fetches one file from the serving side on ADDR.
//   vrqft --version
// Exit status 0 on success, 1 on failure, 2 on a usage error.
#include <signal.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/base/ipv4.h"
#include "common/base/machine_env.h"
#include "common/qft/qft.h"
#include "qcomm/qcomm.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vrqft serve DIR... [--port 700] [--accept ADDR]...\n"
               "       vrqft get ADDR REMOTE_PATH LOCAL_PATH [--port 700] [--local-port 7001]\n"
               "       vrqft --version\n");
  return 2;
}

bool parse_port(const char* text, uint32_t& out) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (!end || *end || v == 0 || v > 65535) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

int serve(int argc, char** argv) {
  std::vector<std::string> folders;
  std::set<uint32_t> accepted;
  uint32_t port = vr::kQftPort;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      if (!parse_port(argv[++i], port)) return usage();
    } else if (a == "--accept" && i + 1 < argc) {
      auto addr = vr::parse_ipv4(argv[++i]);
      if (!addr) return usage();
      accepted.insert(*addr);
    } else if (a.rfind("--", 0) == 0) {
      return usage();
    } else {
      folders.push_back(a);
    }
  }
  if (folders.empty()) return usage();

  // Signals are taken by sigwait below, not by a handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  vr::MachineEnv env = vr::MachineEnv::from_environment();
  QcommHandle ep = QcommOpen(port);
  if (!ep) {
    std::fprintf(stderr, "vrqft: cannot open port %u\n", port);
    return 1;
  }
  vr::QftServerConfig cfg;
  cfg.accept = [accepted](uint32_t sender) { return accepted.count(sender) > 0; };
  cfg.served_folders = folders;
  cfg.machine_root = env.machine_root;
  vr::QftServerThread server(ep, cfg);
  if (server.Start() != 0) {
    std::fprintf(stderr, "vrqft: cannot start serving\n");
    return 1;
  }
  std::printf("vrqft: serving on %s port %u\n",
              env.machine_addr ? vr::format_ipv4(env.machine_addr).c_str() : "any", port);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  server.QftServerRequestStop();
  server.QftServerStop();
  return 0;
}

int get(int argc, char** argv) {
  if (argc < 5) return usage();
  auto peer = vr::parse_ipv4(argv[2]);
  if (!peer) return usage();
  std::string remote = argv[3], local = argv[4];
  vr::QftGetOptions o;
  uint32_t local_port = 7001;
  for (int i = 5; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      if (!parse_port(argv[++i], o.port)) return usage();
    } else if (a == "--local-port" && i + 1 < argc) {
      if (!parse_port(argv[++i], local_port)) return usage();
    } else {
      return usage();
    }
  }
  QcommHandle ep = QcommOpen(local_port);
  if (!ep) {
    std::fprintf(stderr, "vrqft: cannot open port %u\n", local_port);
    return 1;
  }
  // What the transfer's callback declines is released here, as a program's
  // receive loop would.
  std::thread drain([ep] {
    std::vector<uint8_t> buf(4096);
    uint32_t addr, port, id, length;
    for (;;) {
      int32_t h = QcommReceive(ep, &addr, &port, &id, &length, buf.data(), uint32_t(buf.size()));
      if (h == QCOMM_STOPPED) return;
      if (h >= 0) (void)QcommRelease(ep, h);
    }
  });
  int32_t rc = vr::qft_getfile(ep, *peer, remote, local, o);
  (void)QcommStop(ep);
  drain.join();
  (void)QcommClose(ep);
  if (rc != vr::kQftOk) {
    std::fprintf(stderr, "vrqft: get failed (%d)\n", rc);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  if (cmd == "--version") {
    std::printf("vrqft %s\n", VR_VERSION);
    return 0;
  }
  if (cmd == "serve") return serve(argc, argv);
  if (cmd == "get") return get(argc, argv);
  return usage();
}
