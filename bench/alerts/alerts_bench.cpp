// bench_alerts: how many agent alerts the server takes in per second, from 100
// and 1,000 fake agents (one alert each), with the server in this process on
// 127.118.x.y. An alert is taken in when the agent got its 16001: the server
// queued the 16007, fetched the file by QFT, numbered, parsed and counted it.
// The agents write their alert files before the clock starts; it runs from
// their announcements until the last confirmation.
//
// Baseline, measured in the same run against the same agents: the same number
// of alert files fetched one after another by plain QFT get-file from another
// endpoint of the server's machine (the transfer the intake cannot avoid),
// before and after the intake run. The ratio is intake rate / baseline rate.
//
//   bench_alerts [COUNT...]      default: 100 1000
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/qft/qft.h"
#include "bench/support/bench_support.h"
#include "qcomm/qcomm.h"
#include "server/core/server.h"
#include "tools/fakeagent/fake_agent.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 127.118.(block + c).d
uint32_t addr(uint32_t block, uint32_t c, uint32_t d) { return (127u << 24) | (118u << 16) | ((block + c) << 8) | d; }

struct Figures {
  double intake_per_s = -1;
  double baseline_per_s = -1;
};

// Plain QFT fetches of one file from each agent; the rate, -1 on a failure.
double baseline(vr::fakeagent::Fleet& fleet, uint32_t count, QcommHandle ep, const std::string& into) {
  const auto t0 = Clock::now();
  for (uint32_t i = 0; i < count; ++i) {
    const std::string remote = fleet.alerts_dir(i) + "/baseline.alert";
    if (vr::qft_getfile(ep, fleet.address(i), remote, into + "/baseline.alert") != vr::kQftOk) return -1;
  }
  return count / std::chrono::duration<double>(Clock::now() - t0).count();
}

Figures run(uint32_t count, uint32_t block, uint32_t port_offset) {
  Figures f;
  const std::string root = (fs::temp_directory_path() / ("vr_bench_alerts_" + std::to_string(getpid()) + "_" +
                                                         std::to_string(count))).string();
  fs::remove_all(root);
  fs::create_directories(root + "/server");
  fs::create_directories(root + "/baseline");
  const uint32_t server_addr = addr(block, 0, 1);

  auto server = std::make_unique<vr::server::Server>(vr::bench::bench_server_config(root, server_addr, port_offset));
  if (server->ServerStart() != 0) {
    std::fprintf(stderr, "the server did not start\n");
    return f;
  }
  auto fleet_config = vr::bench::bench_fleet_config(root, server_addr, addr(block, 1, 1), count, port_offset);
  fleet_config.serve_always = true;  // the baseline fetches from every agent first
  vr::fakeagent::Fleet fleet(fleet_config);
  if (fleet.start() != 0) {
    std::fprintf(stderr, "the agents did not start\n");
    return f;
  }
  (void)vr::bench::wait_all_online(*server, count, std::chrono::seconds(60));
  for (uint32_t i = 0; i < count; ++i) {
    (void)vr::write_file_atomic(fleet.alerts_dir(i) + "/baseline.alert",
                                std::string(400, 'x'));  // about an alert file's size
  }
  QcommHandle ep = QcommOpenOn(server_addr, 8201, port_offset);
  const double before = baseline(fleet, count, ep, root + "/baseline");

  // The agents' own writes of their alert files are not the intake's: the
  // clock starts with the announcements, as the baseline's with its fetches.
  const uint64_t raised = fleet.write_alerts(1);
  const auto t0 = Clock::now();
  fleet.announce_alerts();
  const auto deadline = t0 + std::chrono::seconds(60 + count / 5);
  while (fleet.counters().alerts_confirmed.load() < raised && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (fleet.counters().alerts_confirmed.load() >= raised && raised == count) {
    f.intake_per_s = count / std::chrono::duration<double>(Clock::now() - t0).count();
  } else {
    std::fprintf(stderr, "%llu of %u alerts taken in\n",
                 static_cast<unsigned long long>(fleet.counters().alerts_confirmed.load()), count);
  }
  const double after = baseline(fleet, count, ep, root + "/baseline");
  if (before > 0 && after > 0) f.baseline_per_s = (before + after) / 2;
  (void)QcommClose(ep);
  fleet.stop();
  (void)server->ServerStop();
  server.reset();
  fs::remove_all(root);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  vr::bench::raise_open_file_limit();
  const std::vector<uint32_t> counts = vr::bench::bench_counts(argc, argv, {100, 1000});
  const uint32_t offset = vr::bench::bench_port_offset();
  std::printf("%-8s %16s %18s %8s\n", "agents", "intake (1/s)", "plain QFT (1/s)", "ratio");
  uint32_t block = 100;
  for (uint32_t n : counts) {
    const Figures f = run(n, block, offset);
    block += 8;  // each run on addresses of its own
    const double ratio = f.intake_per_s > 0 && f.baseline_per_s > 0 ? f.intake_per_s / f.baseline_per_s : -1;
    std::printf("%-8u %16.1f %18.1f %8.2f\n", n, f.intake_per_s, f.baseline_per_s, ratio);
    std::fflush(stdout);
  }
  return 0;
}
