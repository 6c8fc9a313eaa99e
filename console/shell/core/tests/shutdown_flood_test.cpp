// The console's shutdown while the server floods it with notices: every worker
// the notices started is joined before anything it uses is freed. Run in the
// sanitizer build, where a worker touching a freed dispatcher or context is a
// report; the runs are seeded so that a failing one can be repeated.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/testing/temp_dir.h"
#include "common/base/testing/test_addr.h"
#include "common/base/testing/wait_until.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "console/shell/core/console_app.h"
#include "console/shell/core/testing/loopback_peer.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/core/testing/records.h"
#include "qcomm/qcomm.h"

namespace {

using namespace vr;
using namespace vr::console;
using namespace std::chrono_literals;
using vr::console::testing::machine;
using vr::console::testing::Peer;
using vr::console::testing::RecordingConsoleUi;

// Starts and stops the console fifty times while three threads keep sending it notices, and checks
// that no worker outlives the shutdown. Each run builds a fresh app, fills in its client table,
// lets a seeded number of messages arrive and then closes the app with the senders still active.
// The senders share two atomics with the test: a stop flag and a count of delivered messages. They
// are joined in every run before those variables go out of scope.
std::vector<uint8_t> words(std::initializer_list<uint32_t> ws, const std::string& text = {}) {
  ByteWriter w;
  for (uint32_t x : ws) w.u32(x);
  // An empty text appends nothing, so a notice made of plain numbers ends after its last u32.
  if (!text.empty()) w.cstring(text);
  return w.data();
}

// The notices the server sends: each one starts work on a worker of the console.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> flood_messages(uint32_t machine_id) {
  proto::InformRecord up;
  up.machine = machine(machine_id, "pc" + std::to_string(machine_id), 0x0A000000 + machine_id, 10);
  // The same machine as in `up`; only the countdown differs.
  proto::InformRecord down = up;
  down.machine.countdown = 0;
  proto::SchedEventMoved moved;
  moved.old_task_id = machine_id;
  moved.new_task_id = machine_id + 1;
  moved.event.task_id = machine_id + 1;
  return {
      {proto::kMsgClientUp, proto::encode_inform(up)},
      {proto::kMsgClientDown, proto::encode_inform(down)},
      {proto::kMsgClientsChanged, proto::encode_clients_changed(machine_id, "pc")},
      {proto::kMsgTaskStatus, words({1, machine_id, 0xC08, 0})},
      {proto::kMsgTaskProgressForward, words({1, machine_id}, "50%")},
      {proto::kMsgSchedFired, words({machine_id})},
      {proto::kMsgSchedEventMoved, proto::encode_sched_event_moved(moved)},
      {proto::kMsgTaskResultReady, proto::encode_result_file_notice({1, machine_id, "C:\\r\\0000000100000002.rsp"})},
  };
}

TEST(SecurityConsoleShutdown, FiftyShutdownsUnderAMessageFloodJoinEveryWorkerFirst) {
  constexpr uint32_t kSeed = 37011;
  constexpr int kRuns = 50;
  const uint32_t base = ::vr::testing::test_case_base_addr(126);
  const uint32_t server_addr = base + 1, console_addr = base + 2, stranger_addr = base + 3;
  ::vr::testing::TempDir dir("console_shutdown");
  Peer server(server_addr, proto::kServerPort);
  Peer stranger(stranger_addr, proto::kServerPort);
  Peer local_agent(console_addr, proto::kAgentPort);
  ASSERT_NE(server.ep(), nullptr);
  ASSERT_NE(stranger.ep(), nullptr);
  ASSERT_NE(local_agent.ep(), nullptr);
  // The ids 1 to 8 are those the two server senders use between them, and those put in the client
  // table below.
  for (uint32_t id = 1; id <= 8; ++id) server.set_bits(id, 8);

  // One generator serves all runs, so a run's threshold depends on the draws before it: repeating
  // run 7 means starting again from run 0 with the same seed.
  std::mt19937 rng(kSeed);
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", run " + std::to_string(run));
    MachineEnv env;
    // A home of its own for each run, so that the log read at the end holds that run's lines only.
    // The machine root is shared by all runs.
    env.home = dir.path() + "/console" + std::to_string(run);
    env.machine_root = dir.path() + "/machine";
    env.machine_addr = console_addr;
    std::filesystem::create_directories(env.home);
    // Declared before the app, which refers to it, and therefore destroyed after it.
    RecordingConsoleUi ui;
    ConsoleApp app(env, ui);
    app.context().server_ipv4 = server_addr;
    ASSERT_EQ(app.InitInstance(), kExitOk);
    app.context().connection = kConnected;
    app.context().tables.update([](ClientTables& t) {
      for (uint32_t id = 1; id <= 8; ++id) t.clients.push_back(machine(id, "pc", 0x0A000000 + id, 0));
    });

    // Two senders as the server and one stranger, until the console's endpoint stops.
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    auto flood = [&](QcommHandle from, uint32_t first_id) {
      // n % 4 cycles through four machines: from first_id 1 the ids are 1 to 4, from 5 they are 5
      // to 8. The stranger reuses 1 to 4.
      for (uint32_t n = 0; !stop.load(); ++n) {
        for (const auto& [id, data] : flood_messages(first_id + n % 4)) {
          const int32_t r = QcommSend(from, console_addr, proto::kConsolePort, id,
                                      static_cast<uint32_t>(data.size()), data.data());
          // Sends with another outcome are not counted, so the wait below measures messages the
          // console really took.
          if (r == QCOMM_RELEASED) ++delivered;
          // Checked after each send too, so that a sender does not go through the rest of its
          // eight notices once the run is over.
          if (stop.load()) return;
        }
      }
    };
    std::vector<std::thread> senders;
    senders.emplace_back(flood, server.ep(), 1u);
    senders.emplace_back(flood, server.ep(), 5u);
    senders.emplace_back(flood, stranger.ep(), 1u);
    // The close comes after a seeded number of delivered messages.
    const int wait_for = 20 + static_cast<int>(rng() % 200);
    // EXPECT and not ASSERT: returning here would destroy threads that are still joinable, which
    // ends the whole process. After a timeout the shutdown and the joins still run.
    EXPECT_TRUE(vr::testing::wait_until([&] { return delivered.load() >= wait_for; }, 10s, 1ms));
    // Has to come before stop is set. With the senders stopped first, no notice would arrive
    // during the shutdown and the test would prove nothing.
    app.ExitInstance();
    stop = true;
    // The senders use `stop` and `delivered` by reference, so they must end before this pass of
    // the loop does.
    for (auto& t : senders) t.join();

    EXPECT_FALSE(app.running());
    EXPECT_EQ(app.context().workers().running(), 0u);
    std::ifstream in(env.home + "/kvtgui.log");
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    // Checks the log as well as the counter, since a worker that was late at the shutdown may have
    // ended by the time the counter is read.
    EXPECT_EQ(log.find("workers still running at the end"), std::string::npos) << log;
    // Ends at the first failing run, so the seed and run number in the trace point to it.
    if (HasFailure()) break;
  }
}

}  // namespace
