// fakeagent: runs fake agents until SIGTERM or SIGINT.
//
//   fakeagent --server 127.N.M.1 [--base 127.N.M.10] [--count N] [--silent]
//             [--root FOLDER] [--first-id HEX] [--report-seconds S] [--alerts N]
// The port offset comes from VR_QCOMM_PORT_OFFSET; the agents' folders go
// below --root (default: the current folder). Prints one line per finished
// task and "ready <count>" once every agent has registered. With --alerts
// every agent then raises N alerts (alert mode, fake_agent.h).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/base/ipv4.h"
#include "common/base/machine_env.h"
#include "tools/fakeagent/fake_agent.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: fakeagent --server ADDR [--base ADDR] [--count N] [--silent] [--root FOLDER]\n"
               "                 [--first-id HEX] [--report-seconds S] [--alerts N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vr::fakeagent::FleetConfig c;
  uint32_t alerts = 0;
  c.root = ".";
  const vr::MachineEnv env = vr::MachineEnv::from_environment();
  c.port_offset = env.port_offset;
  c.first_addr = env.machine_addr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--silent") {
      c.silent = true;
    } else if (a == "--server" && has_value) {
      auto v = vr::parse_ipv4(argv[++i]);
      if (!v) return usage();
      c.server_addr = *v;
    } else if (a == "--base" && has_value) {
      auto v = vr::parse_ipv4(argv[++i]);
      if (!v) return usage();
      c.first_addr = *v;
    } else if (a == "--count" && has_value) {
      c.count = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--root" && has_value) {
      c.root = argv[++i];
    } else if (a == "--first-id" && has_value) {
      c.first_machine_id = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 16));
    } else if (a == "--alerts" && has_value) {
      alerts = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--report-seconds" && has_value) {
      c.report_seconds = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      return usage();
    }
  }
  if (c.server_addr == 0 || c.first_addr == 0 || c.count == 0 || c.report_seconds == 0 ||
      (c.first_addr >> 24) != 127 || ((c.first_addr + c.count - 1) >> 24) != 127) {
    return usage();
  }
  static std::mutex out_mutex;
  c.log = [](const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every thread started below inherits it

  vr::fakeagent::Fleet fleet(c);
  if (fleet.start() != 0) return 1;
  c.log("ready " + std::to_string(c.count));
  if (alerts > 0) c.log("alerts " + std::to_string(fleet.raise_alerts(alerts)));
  int sig = 0;
  sigwait(&set, &sig);
  fleet.stop();
  return 0;
}
