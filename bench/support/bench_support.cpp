// Shared pieces of the in-process benchmarks (see bench_support.h).
#include "bench/support/bench_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/base/machine_env.h"
#include "common/base/open_files.h"
#include "server/register/machine_register.h"

namespace vr::bench {

// The result is dropped, so callers aren't told whether the limit could be raised.
void raise_open_file_limit() { (void)raise_open_files_limit(); }

// A zero value is still a figure: 0 over 2 gives "0.00", and 3 over 2 gives "1.50".
std::string ratio_text(double value, double base) {
  if (value < 0 || base <= 0) return "-";
  char t[32];
  std::snprintf(t, sizeof(t), "%.2f", value / base);
  return t;
}

// Text that doesn't start with a number is kept as a count of 0; `defaults` apply only when there
// are no arguments.
std::vector<uint32_t> bench_counts(int argc, char** argv, std::vector<uint32_t> defaults) {
  std::vector<uint32_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  return counts.empty() ? defaults : counts;
}

// An environment offset of 0 counts as unset, so a non-root user still gets 20000.
uint32_t bench_port_offset() {
  const MachineEnv env = MachineEnv::from_environment();
  return env.port_offset != 0 ? env.port_offset : (geteuid() == 0 ? 0 : 20000);
}

// Only builds paths and creates no folder; fields not set here keep their defaults.
server::ServerConfig bench_server_config(const std::string& root, uint32_t addr, uint32_t port_offset) {
  server::ServerConfig config;
  config.env.home = root + "/server";
  config.env.machine_addr = addr;
  config.env.port_offset = port_offset;
  config.env.machine_root = root + "/machine";
  return config;
}

// "/agents" lies beside the server's "/server" and "/machine", so both configs can share one
// `root`.
fakeagent::FleetConfig bench_fleet_config(const std::string& root, uint32_t server_addr, uint32_t first_addr,
                                          uint32_t count, uint32_t port_offset) {
  fakeagent::FleetConfig fc;
  fc.server_addr = server_addr;
  fc.first_addr = first_addr;
  fc.count = count;
  fc.port_offset = port_offset;
  fc.root = root + "/agents";
  fc.workers = 16;
  return fc;
}

// Polls every 20 ms on the steady clock, which wall-clock changes don't move. The count is tested
// before the deadline, so machines already online pass even with a zero limit.
bool wait_all_online(server::Server& s, uint32_t count, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (s.machines().CountOnlineMachines() < static_cast<int>(count)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vr::bench
