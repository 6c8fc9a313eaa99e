// bench_launch: how long the server's launcher takes to launch one task to
// every machine of a register (the per-machine copy, its package, the
// running-task record and the notice), without agents or network: the rate at
// which a task to the whole network can start. Then how long the running-task
// table takes for the agents' answers to that task (a package taken, started
// and finished for each machine), as the dispatcher sees them. For each count
// it prints the seconds, the cost per machine and that cost as a ratio to the
// first count (the baseline of this run; 1.00 = flat cost per machine).
//
//   bench_launch [COUNT...]      default: 1000 5000 19000
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "server/delivery/delivery_ports.h"
#include "server/delivery/task_delivery.h"
#include "server/delivery/task_files.h"
#include "server/register/machine_register.h"
#include "server/tasks/active_tasks.h"
#include "tools/fakeagent/console_requests.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class NoConsole final : public vr::sched::ConsoleNotifier {
 public:
  void send_to_console(uint32_t, std::vector<uint8_t>) override {}
};

class NoAgents final : public vr::delivery::AgentLink {
 public:
  void post(uint32_t, uint32_t, uint32_t, std::span<const uint8_t>) override {}
};

struct Figures {
  uint32_t count = 0;
  double launch_s = -1;
  size_t notices = 0;
  double answers_s = -1;
};

Figures run(uint32_t count) {
  Figures f;
  f.count = count;
  const std::string root =
      (fs::temp_directory_path() / ("vr_bench_launch_" + std::to_string(::getpid()) + "_" + std::to_string(count)))
          .string();
  fs::remove_all(root);
  const std::string pending = root + "/Pending Tasks";
  fs::create_directories(pending);
  fs::create_directories(root + "/Task Results");
  {
    vr::SystemClock clock;
    vr::server::MachineRegister machines(root, clock);
    vr::tasks::ActiveTaskTable table(root, clock);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < count; ++i) {
      vr::proto::MachineRecord m;
      m.machine_id = 0x00100001u + i;
      m.ipv4 = (127u << 24) | (118u << 16) | (((i >> 8) + 1) << 8) | ((i & 0xFF) + 1);
      char name[32];
      std::snprintf(name, sizeof(name), "HOST-%08X", m.machine_id);
      m.name = name;
      if (machines.AddOrUpdateMachine(m) != 1) return f;
      ids.push_back(m.machine_id);
    }
    NoConsole console;
    NoAgents agents;
    vr::delivery::DeliveryContext ctx;
    ctx.pending_dir = pending;
    ctx.results_dir = root + "/Task Results";
    ctx.queue_file = root + "/queue.dat";
    ctx.clock = &clock;
    ctx.machines = &machines;
    ctx.active_tasks = &table;
    ctx.console = &console;
    ctx.agents = &agents;
    vr::delivery::TaskNoticeQueue queue;
    vr::delivery::TaskDelivery launcher(ctx, queue);

    constexpr uint32_t kTask = 0x10000001;
    if (!vr::write_file_atomic(vr::delivery::task_file_path(pending, kTask),
                               vr::fakeagent::run_task_text("Scale", ids))) {
      return f;
    }
    vr::proto::SchedEventRecord event;
    event.kind = 1;
    event.flags = 0xC10;
    event.name = "Scale";
    const auto t0 = Clock::now();
    if (launcher.SendPendingTask(kTask, event) != 0) return f;
    f.launch_s = std::chrono::duration<double>(Clock::now() - t0).count();
    f.notices = queue.count();

    // What the dispatcher does to the table for each machine's answers.
    const auto t1 = Clock::now();
    for (uint32_t id : ids) table.SetActiveTaskState(kTask, id, vr::proto::kTaskStateStarting);
    for (uint32_t id : ids) table.SetActiveTaskState(kTask, id, vr::proto::kTaskStateRunning);
    for (uint32_t id : ids) {
      table.with_lock([&](vr::tasks::ActiveTaskTable::Locked& t) {
        t.SetActiveTaskState(kTask, id, vr::proto::kTaskStateFinished);
        (void)t.find(kTask, id);
      });
    }
    f.answers_s = std::chrono::duration<double>(Clock::now() - t1).count();
  }
  fs::remove_all(root);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<uint32_t> counts = vr::bench::bench_counts(argc, argv, {1000, 5000, 19000});
  std::printf("%-8s %10s %12s %8s %9s %12s %12s %8s\n", "machines", "launch (s)", "per machine", "ratio", "notices",
              "answers (s)", "per machine", "ratio");
  std::vector<Figures> all;
  for (uint32_t n : counts) {
    const Figures f = run(n);
    all.push_back(f);
    const Figures& b = all.front();
    std::printf("%-8u %10.2f %10.3fms %8s %9zu %12.3f %10.4fms %8s\n", f.count, f.launch_s, 1000.0 * f.launch_s / n,
                vr::bench::ratio_text(f.launch_s / n, b.launch_s / b.count).c_str(), f.notices, f.answers_s,
                1000.0 * f.answers_s / n, vr::bench::ratio_text(f.answers_s / n, b.answers_s / b.count).c_str());
    std::fflush(stdout);
  }
  std::ifstream load("/proc/loadavg");
  std::string avg;
  std::getline(load, avg);
  std::printf("load average: %s\n", avg.c_str());
  return 0;
}
