// fakeagent: plays a network of agents from one process until SIGTERM or
// SIGINT (the load tool; see fake_agent.h).
//
//   fakeagent --server 127.N.M.1 [--base 127.N.M.10] [--count N] [--silent]
//             [--root FOLDER] [--seed S | --first-id HEX] [--report-seconds S]
//             [--workers N] [--quiet] [--alerts N]
// The agents take the addresses from --base on (across the third and second
// parts: 127.116.1.250 is followed by 127.116.1.251 ... 127.116.2.0), machine
// ids from the seed's range (each seed 1..4095 its own 2^20 ids; default from
// the process id) and names "FAKE-<id>", so several processes with different
// seeds never meet. The port offset comes from VR_QCOMM_PORT_OFFSET; the
// agents' folders go below --root (default: the current folder). The open-file
// limit is raised to the hard limit (a listening socket and a connection or
// two per agent). Prints "ready <count> <seconds>" once every agent's
// registration was answered (or "registered <n> of <count>" after 10 minutes),
// one line per finished task unless --quiet, and "counters ..." at the end.
// With --alerts every agent then raises N alerts.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/base/ipv4.h"
#include "common/base/machine_env.h"
#include "common/base/open_files.h"
#include "tools/fakeagent/fake_agent.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: fakeagent --server ADDR [--base ADDR] [--count N] [--silent] [--root FOLDER]\n"
               "                 [--seed S | --first-id HEX] [--report-seconds S] [--workers N] [--quiet]\n"
               "                 [--alerts N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vr::fakeagent::FleetConfig c;
  uint32_t alerts = 0;
  c.root = ".";
  c.workers = 64;
  c.first_machine_id = vr::fakeagent::fleet_first_id(1 + static_cast<uint32_t>(::getpid()) % 4095);
  const vr::MachineEnv env = vr::MachineEnv::from_environment();
  c.port_offset = env.port_offset;
  c.first_addr = env.machine_addr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--silent") {
      c.silent = true;
    } else if (a == "--quiet") {
      c.quiet = true;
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
    } else if (a == "--seed" && has_value) {
      const unsigned long seed = std::strtoul(argv[++i], nullptr, 10);
      if (seed < 1 || seed > 4095) return usage();
      c.first_machine_id = vr::fakeagent::fleet_first_id(static_cast<uint32_t>(seed));
    } else if (a == "--first-id" && has_value) {
      c.first_machine_id = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 16));
    } else if (a == "--alerts" && has_value) {
      alerts = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--report-seconds" && has_value) {
      c.report_seconds = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--workers" && has_value) {
      c.workers = std::strtoul(argv[++i], nullptr, 10);
    } else {
      return usage();
    }
  }
  if (c.server_addr == 0 || c.first_addr == 0 || c.count == 0 || c.count > (1u << 20) || c.report_seconds == 0 ||
      c.workers == 0 || c.workers > 1024 || (c.first_addr >> 24) != 127 ||
      ((c.first_addr + c.count - 1) >> 24) != 127) {
    return usage();
  }
  static std::mutex out_mutex;
  c.log = [](const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  c.log(vr::describe(vr::raise_open_files_limit()));

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every thread started below inherits it

  vr::fakeagent::Fleet fleet(c);
  const auto t0 = std::chrono::steady_clock::now();
  if (fleet.start() != 0) return 1;
  if (fleet.wait_registered(std::chrono::minutes(10))) {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    char line[64];
    std::snprintf(line, sizeof(line), "ready %u %.2f", c.count, s);
    c.log(line);
  } else {
    c.log("registered " + std::to_string(fleet.counters().registered.load()) + " of " + std::to_string(c.count));
  }
  if (alerts > 0) c.log("alerts " + std::to_string(fleet.raise_alerts(alerts)));
  int sig = 0;
  sigwait(&set, &sig);
  const auto& k = fleet.counters();
  c.log("counters registered=" + std::to_string(k.registered.load()) + " register_failures=" +
        std::to_string(k.register_failures.load()) + " reports=" + std::to_string(k.reports.load()) +
        " report_failures=" + std::to_string(k.report_failures.load()) + " tasks=" +
        std::to_string(k.tasks_received.load()) + " fetched=" + std::to_string(k.packages_fetched.load()) +
        " fetch_failures=" + std::to_string(k.fetch_failures.load()) + " results=" +
        std::to_string(k.results_announced.load()) + " deleted=" + std::to_string(k.results_deleted.load()) +
        " result_wait_total_ms=" + std::to_string(k.result_wait_total_ms.load()) +
        " result_wait_max_ms=" + std::to_string(k.result_wait_max_ms.load()));
  fleet.stop();
  return 0;
}
