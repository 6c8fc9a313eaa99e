// bench_agent_idle: a release vrserver on 127.148.0.1 and one vragent on
// 127.148.0.2 that registered with it and then has nothing to do but report.
// Prints the CPU each process used over the measured time (default 60 s), as a
// share of one core, and the load average.
//
//   bench_agent_idle [--seconds S]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/base/file_util.h"
#include "common/base/machine_env.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/proc_stats.h"

namespace {

namespace fs = std::filesystem;
using vr::e2e::Ms;

// Measures how much CPU an agent and its server use while the agent is idle. It starts the server,
// waits until it is up, points the agent at it and waits for the registration, since each step
// depends on the one before. Process CPU times are then read before and after a sleep, and the
// differences are printed as percentages. A failed start ends the run with 1, bad arguments with
// 2.
constexpr uint32_t kServer = (127u << 24) | (148u << 16) | 1u;
// The first octet sits in the top byte; the third octet is zero and so has no term.
constexpr uint32_t kAgent = (127u << 24) | (148u << 16) | 2u;


}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The option needs a value after it; as the last argument it falls through to the usage text.
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_agent_idle [--seconds S]\n");
      return 2;
    }
  }
  // atoi gives 0 for text that is not a number, so that ends here too.
  if (seconds <= 0) return 2;
  const std::string bin = vr::executable_dir();
  vr::e2e::TempDir tmp("vr_bench_agent_idle");
  fs::create_directories(tmp.sub("server"));
  fs::create_directories(tmp.sub("agent"));
  fs::create_directories(tmp.sub("root"));
  // Both processes share this machine root, while each gets its own home directory and machine
  // address in a copy of these settings.
  const vr::e2e::Env common = {{"VR_MACHINE_ROOT", tmp.sub("root")}, {"VR_SYSTEMCTL", ""}};

  auto server_env = common;
  server_env["VR_HOME"] = tmp.sub("server");
  server_env["VR_MACHINE_ADDR"] = vr::e2e::addr_text(kServer);
  auto server = vr::e2e::Process::start({bin + "/vrserver", {"debug"}, server_env, tmp.path(), tmp.sub("server.out")});
  if (!server || !vr::e2e::wait_for_text(tmp.sub("server") + "/vrserver.log", "server started", Ms(30000))) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  // Written before the agent starts, because it holds the server address the agent is to register
  // with.
  if (!vr::write_file_atomic(tmp.sub("agent") + "/vragent.ini",
                             "[LocalData]\nKVTServ\t= " + vr::e2e::addr_text(kServer) + "\n")) {
    return 1;
  }
  auto agent_env = common;
  agent_env["VR_HOME"] = tmp.sub("agent");
  agent_env["VR_MACHINE_ADDR"] = vr::e2e::addr_text(kAgent);
  auto agent = vr::e2e::Process::start({bin + "/vragent", {"debug"}, agent_env, tmp.path(), tmp.sub("agent.out")});
  // A stored id other than 0 is taken as proof of registration; the wait gives up after 60
  // seconds.
  if (!agent || !vr::e2e::wait_until([&] { return vr::e2e::agent_stored_id(tmp.sub("agent")) != 0; }, Ms(60000))) {
    std::fprintf(stderr, "the agent did not register: %s\n", agent ? agent->output().c_str() : "");
    return 1;
  }
  // Let the start-up work settle before measuring.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  // CPU times are totals since each process started, so these first readings are subtracted to
  // leave out the start-up work.
  const double agent0 = vr::e2e::process_cpu_seconds(agent->pid());
  const double server0 = vr::e2e::process_cpu_seconds(server->pid());
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // The real elapsed time is the divisor, since a sleep may last longer than asked.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // With 0.03 CPU seconds over 60 seconds this gives 100 * 0.03 / 60 = 0.05 percent. The base is
  // one core, so several busy threads could exceed 100.
  const double agent_cpu = 100.0 * (vr::e2e::process_cpu_seconds(agent->pid()) - agent0) / wall;
  const double server_cpu = 100.0 * (vr::e2e::process_cpu_seconds(server->pid()) - server0) / wall;
  std::printf("idle agent:  %.3f%% of a core over %.0f s\n", agent_cpu, wall);
  std::printf("its server:  %.3f%% of a core over %.0f s (one agent, no console)\n", server_cpu, wall);
  (void)agent->stop(Ms(20000));
  (void)server->stop(Ms(30000));
  // Read after both processes were told to stop; it covers the whole machine, not just these two.
  // If the file cannot be read, the value prints empty.
  std::ifstream load("/proc/loadavg");
  std::string avg;
  std::getline(load, avg);
  std::printf("load average: %s\n", avg.c_str());
  return 0;
}
