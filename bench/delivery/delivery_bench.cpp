// bench_delivery: how long one task takes to reach and to finish on 1, 100 and
// 1,000 agents. One process holds the server (with its task delivery and
// maintenance), the server machine's and the console machine's file transfer,
// a console that logs in and creates the task (9010, run now, every agent
// named in its [Destination]), and the fake agents, each on its own loopback
// address (127.89.x.y). Times run from the console's 9010 to
//   reached  every agent got 8000 and fetched its package;
//   finished the console got 8190 (result stored) for every agent.
// The delivery runs at its normal pace (100 ms turns, at most 6 notices in
// flight), which bounds the rate at which agents are reached.
//
//   bench_delivery [COUNT...]      default: 1 100 1000
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/machine_env.h"
#include "common/crypto/des_cbc.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/qft/qft.h"
#include "bench/support/bench_support.h"
#include "qcomm/qcomm.h"
#include "server/core/server.h"
#include "server/delivery/server_task_services.h"
#include "server/register/machine_register.h"
#include "tools/fakeagent/console_requests.h"
#include "tools/fakeagent/fake_agent.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 127.89.(block + c).d
uint32_t addr(uint32_t block, uint32_t c, uint32_t d) { return (127u << 24) | (89u << 16) | ((block + c) << 8) | d; }

struct Console {
  std::mutex mu;
  std::condition_variable cv;
  uint32_t task_id = 0;
  std::set<uint32_t> finished;  // machines whose result reached the console
  bool created = false;

  static int32_t on_message(void* ctx, uint32_t, uint32_t, uint32_t id, uint32_t length, const void* data) {
    auto* c = static_cast<Console*>(ctx);
    std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), length);
    std::lock_guard lock(c->mu);
    if (id == vr::proto::kMsgSchedCreate) {
      vr::proto::SchedCreateReply r;
      if (vr::proto::decode_sched_create_reply(bytes, &r)) {
        c->task_id = r.task_id;
        c->created = true;
      }
    } else if (id == vr::proto::kMsgTaskResultReady) {
      vr::proto::ResultFileNotice n;
      if (vr::proto::decode_result_file_notice(bytes, &n) && n.task_id == c->task_id) c->finished.insert(n.machine_id);
    }
    c->cv.notify_all();
    return 1;
  }
};

struct Figures {
  double reached_s = -1;
  double finished_s = -1;
};

Figures run(uint32_t count, uint32_t block, uint32_t port_offset) {
  Figures f;
  const std::string root = (fs::temp_directory_path() / ("vr_bench_delivery_" + std::to_string(getpid()) + "_" +
                                                         std::to_string(count))).string();
  fs::remove_all(root);
  fs::create_directories(root + "/server");
  fs::create_directories(root + "/console");
  const uint32_t server_addr = addr(block, 0, 1);
  const uint32_t console_addr = addr(block, 0, 2);

  auto server = std::make_unique<vr::server::Server>(vr::bench::bench_server_config(root, server_addr, port_offset));
  auto services = std::make_unique<vr::delivery::ServerTaskServices>(*server);
  if (server->ServerStart() != 0 || !services->start()) {
    std::fprintf(stderr, "the server did not start\n");
    return f;
  }
  auto any_loopback = [](uint32_t a) { return (a >> 24) == 127; };
  vr::QftServerThread server_qft(QcommOpenOn(server_addr, 700, port_offset),
                                 vr::QftServerConfig{any_loopback, {root + "/server"}, "", 20000, {}, {}});
  vr::QftServerThread console_qft(QcommOpenOn(console_addr, 700, port_offset),
                                  vr::QftServerConfig{any_loopback, {root + "/console"}, "", 20000, {}, {}});
  (void)server_qft.Start();
  (void)console_qft.Start();

  Console console;
  QcommHandle ep = QcommOpenOn(console_addr, 8300, port_offset);
  (void)QcommSetCallback(ep, &Console::on_message, &console);
  const auto block_bytes = vr::crypto::EncryptPassword("");
  if (QcommSendWait(ep, server_addr, 8200, vr::proto::kMsgConsoleLogin, static_cast<uint32_t>(block_bytes.size()),
                    block_bytes.data()) != 1) {
    std::fprintf(stderr, "login refused\n");
  }

  vr::fakeagent::Fleet fleet(vr::bench::bench_fleet_config(root, server_addr, addr(block, 1, 1), count, port_offset));
  if (fleet.start() != 0) {
    std::fprintf(stderr, "the agents did not start\n");
    return f;
  }
  (void)vr::bench::wait_all_online(*server, count, std::chrono::seconds(60));

  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < count; ++i) ids.push_back(fleet.machine_id(i));
  const std::string task_path = root + "/console/bench.tsk";
  (void)vr::write_file_atomic(task_path, vr::fakeagent::run_task_text("Bench", ids));
  const auto create = vr::fakeagent::run_now_request(task_path, "Bench", std::time(nullptr));
  const auto payload = vr::proto::encode_sched_create(create);

  const auto t0 = Clock::now();
  (void)QcommSendWait(ep, server_addr, 8200, vr::proto::kMsgSchedCreate, static_cast<uint32_t>(payload.size()),
                      payload.data());
  const auto deadline = t0 + std::chrono::seconds(30 + count);
  while (Clock::now() < deadline) {
    if (f.reached_s < 0 && fleet.counters().packages_fetched.load() >= count) {
      f.reached_s = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    {
      std::unique_lock lock(console.mu);
      if (console.created && console.finished.size() >= count) {
        f.finished_s = std::chrono::duration<double>(Clock::now() - t0).count();
        break;
      }
      console.cv.wait_for(lock, std::chrono::milliseconds(10));
    }
  }
  fleet.stop();
  (void)QcommRemoveCallback(ep, &Console::on_message, &console);
  (void)QcommClose(ep);
  services->stop();
  (void)server->ServerStop();
  services.reset();
  server.reset();
  server_qft.QftServerStop();
  console_qft.QftServerStop();
  fs::remove_all(root);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  vr::bench::raise_open_file_limit();
  const std::vector<uint32_t> counts = vr::bench::bench_counts(argc, argv, {1, 100, 1000});
  const uint32_t offset = vr::bench::bench_port_offset();
  std::printf("%-8s %12s %12s\n", "agents", "reached (s)", "finished (s)");
  uint32_t block = 0;
  for (uint32_t n : counts) {
    const Figures f = run(n, block, offset);
    block += 8;  // each run on addresses of its own
    std::printf("%-8u %12.2f %12.2f\n", n, f.reached_s, f.finished_s);
    std::fflush(stdout);
  }
  return 0;
}
