// What the benchmarks that run a server and fake agents in one process share:
// the open-file limit, the port offset, the in-process server's settings and
// the fake agents' settings and the wait until they are online.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "server/core/server.h"
#include "tools/fakeagent/fake_agent.h"

namespace vr::bench {

// Raises the soft limit of open files to the hard one (a thousand agents hold
// several sockets and files each).
void raise_open_file_limit();
// `value / base` as "%.2f" (a benchmark's figure against the baseline of its
// own run), "-" when either is missing (negative value, base not above 0).
std::string ratio_text(double value, double base);
// The agent counts of the command line, else `defaults`.
std::vector<uint32_t> bench_counts(int argc, char** argv, std::vector<uint32_t> defaults);
// VR_QCOMM_PORT_OFFSET, else 0 as root and 20000 otherwise.
uint32_t bench_port_offset();
// A server folder "<root>/server" on `addr`, its machine root "<root>/machine".
server::ServerConfig bench_server_config(const std::string& root, uint32_t addr, uint32_t port_offset);
// `count` fake agents from `first_addr` on, folders below "<root>/agents",
// 16 workers.
fakeagent::FleetConfig bench_fleet_config(const std::string& root, uint32_t server_addr, uint32_t first_addr,
                                          uint32_t count, uint32_t port_offset);
// Waits until the register counts `count` machines online; false at the limit.
bool wait_all_online(server::Server& s, uint32_t count, std::chrono::seconds limit);

}  // namespace vr::bench
