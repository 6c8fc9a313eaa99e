// Start failures stop what was started and save nothing that was not loaded; the
// stop waits for the workers that are still running; the self-check of the
// running-task files runs at start when it is enabled; the schedule runs on the
// server's own clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/base/testing/wait_until.h"
#include "common/proto/machine_records.h"
#include "common/proto/task_records.h"
#include "common/qft/qft.h"
#include "qcomm/qcomm.h"
#include "server/core/server.h"
#include "server/register/machine_register.h"
#include "server/sched/sched_time.h"
#include "server/sched/scheduler.h"
#include "server/selfcheck/selfcheck.h"
#include "server/tasks/active_tasks.h"

namespace vr::server {
namespace {

namespace fs = std::filesystem;

// Each test case runs in a process of its own, in parallel with the others: its
// own address in 127.62.0.0/16, chosen from its name and its process id (another
// build tree on the machine may run the same case at the same moment).
uint32_t test_addr() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const size_t h = std::hash<std::string>{}(std::string(info->name()) + "/" + std::to_string(::getpid()));
  return (127u << 24) | (62u << 16) | ((1 + static_cast<uint32_t>(h % 250)) << 8) |
         (1 + static_cast<uint32_t>((h / 250) % 250));
}

class StartStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vr_startstop_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  ServerConfig config() const {
    ServerConfig cfg;
    cfg.env.home = dir_.string();
    cfg.env.machine_root = (dir_ / "machine").string();
    cfg.env.machine_addr = test_addr();
    cfg.join_limit = std::chrono::milliseconds(2000);
    return cfg;
  }
  fs::path dir_;
};

TEST_F(StartStopTest, RegisterThatCannotBeLoadedSavesNothingElse) {
  proto::GroupRecord g;
  g.name = "Lab";
  g.group_id = 7;
  const auto group_bytes = proto::encode_group(g);
  ASSERT_TRUE(write_file_atomic((dir_ / "groups.dat").string(), group_bytes));
  fs::create_directories(dir_ / "machines.dat");  // exists, cannot be read as a file

  Server server(config());
  EXPECT_EQ(server.ServerStart(), kStartNoRegister);
  server.ServerStop();
  EXPECT_EQ(read_file((dir_ / "groups.dat").string()).value_or(std::vector<uint8_t>{}), group_bytes);
  for (const char* f : {"groups.dat.bak", "avstats.dat", "activetasks.sav", "scheduler.dat"}) {
    EXPECT_FALSE(fs::exists(dir_ / f)) << f;
  }
}

TEST_F(StartStopTest, EndpointThatCannotBeOpenedEndsTheStart) {
  QcommHandle taken = QcommOpenOn(test_addr(), 8200, 0);
  ASSERT_NE(taken, nullptr);
  Server server(config());
  EXPECT_EQ(server.ServerStart(), kStartNoEndpoint);
  EXPECT_TRUE(server.stop_flag());
  EXPECT_EQ(server.ServerStop(), 0);  // a second stop does nothing
  (void)QcommClose(taken);
}

TEST_F(StartStopTest, StartRecordsTheServersFolderForTheMachinesAgent) {
  // An older folder recorded by an earlier installation is replaced.
  ASSERT_TRUE(QftRecordServerProductPath(config().env.machine_root, "/opt/old-server"));
  Server server(config());
  ASSERT_EQ(server.ServerStart(), kStartOk);
  EXPECT_EQ(QftFindServerProductPath(config().env.machine_root), dir_.string());
  server.ServerStop();
}

TEST_F(StartStopTest, StopWaitsForRunningWorkers) {
  Server server(config());
  ASSERT_EQ(server.ServerStart(), kStartOk);
  std::atomic<bool> started{false}, finished{false};
  ASSERT_TRUE(server.workers().start("test worker", [&](std::stop_token st) {
    started = true;
    while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Work that still uses the server after the stop was asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.log("VRSERVER: test worker ends");
    finished = true;
  }));
  ASSERT_TRUE(vr::testing::wait_until([&] { return started.load(); }, std::chrono::milliseconds(10000)));
  server.ServerRequestStop();
  EXPECT_EQ(server.ServerWaitForStop(), 0);
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(server.workers().start("late", [](std::stop_token) {}));
  EXPECT_NE(read_text_file((dir_ / "vrserver.log").string()).value_or("").find("test worker ends"),
            std::string::npos);
}

// The self-check runs at start only when [General] SelfCheck is 1: a running-task
// file changed since the record was written is set aside before the table is
// loaded; the record written at stop matches the files the server left.
TEST_F(StartStopTest, SelfCheckAtStartWhenEnabled) {
  struct Case {
    const char* what;
    bool enabled;
    bool damaged;
    bool set_aside;
    size_t records;  // in the table after the start
  };
  const Case cases[] = {
      {"enabled, a changed byte", true, true, true, 0},
      {"enabled, unchanged", true, false, false, 1},
      {"disabled, a changed byte", false, true, false, 1},
  };
  uint32_t addr = test_addr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    FakeClock clock;
    {
      tasks::ActiveTaskTable table(dir_.string(), clock);
      proto::SchedEventRecord ev;
      ev.flags = 0xC01;
      ev.name = "Scan";
      ASSERT_EQ(table.AddActiveTask(0x2A, 0x10000001, 8100, ev, 10, "Weekly Scan", 0), 0);
      ASSERT_EQ(table.SaveActiveTasks(), 1);
      ASSERT_EQ(table.WriteActiveTasksFile((dir_ / "activetasks.dat").string()), 0);
    }
    ASSERT_EQ(selfcheck::WriteSelfCheck(dir_.string()), 1);
    const std::string sav = (dir_ / "activetasks.sav").string();
    std::vector<uint8_t> bytes = read_file(sav).value_or(std::vector<uint8_t>{});
    ASSERT_GT(bytes.size(), 430u);
    if (c.damaged) bytes[16 + 404] ^= 0x20;  // a letter of the template name changes case
    ASSERT_TRUE(write_file_atomic(sav, bytes));
    ASSERT_TRUE(write_file_atomic((dir_ / "vrserver.ini").string(),
                                  std::string("[General]\nSelfCheck\t= ") + (c.enabled ? "1" : "0") + "\n"));

    ServerConfig cfg = config();
    cfg.env.machine_addr = addr++;  // the previous case's endpoint may still linger
    {
      Server server(cfg);
      ASSERT_EQ(server.ServerStart(), kStartOk);
      EXPECT_EQ(server.active_tasks().records().size(), c.records);
      EXPECT_EQ(fs::exists(dir_ / "saved_activetasks.sav"), c.set_aside);
      if (c.set_aside) {
        EXPECT_EQ(read_file((dir_ / "saved_activetasks.sav").string()), bytes);
      }
      EXPECT_FALSE(fs::exists(dir_ / "saved_activetasks.dat"));
      server.ServerStop();
    }
    // After a stop with the check enabled, the record matches the files again.
    if (c.enabled) {
      const auto flags = selfcheck::SelfCheckDataFiles(dir_.string());
      EXPECT_TRUE(flags[0] && flags[1]);
    }
  }
}

// The running server's scheduler goes by the clock the server is given: an event
// due on that clock is launched (an offline machine gets its running-task
// record), one that is due only on the wall clock lies ahead and stays.
TEST_F(StartStopTest, ScheduleRunsOnTheServersClock) {
  FakeClock clock;  // 2007
  ServerConfig cfg = config();
  cfg.clock = &clock;
  Server server(cfg);
  ASSERT_EQ(server.ServerStart(), kStartOk);
  proto::MachineRecord m;
  m.name = "HOST";
  m.machine_id = 0x2A;
  m.ipv4 = 0x7F3E0001;
  ASSERT_EQ(server.machines().AddOrUpdateMachine(m), 1);
  ASSERT_EQ(server.machines().SetMachineOfflineById(0x2A), 1);

  struct Event {
    uint32_t task_id;
    std::time_t when;
  };
  const Event events[] = {{0x500, clock.now() - 2}, {0x501, std::time(nullptr) - 2}};
  for (const Event& e : events) {
    char name[16];
    std::snprintf(name, sizeof(name), "%08x.tsk", e.task_id);
    ASSERT_TRUE(write_file_atomic((dir_ / "Pending Tasks" / name).string(),
                                  std::string("[Task]\nTemplate\t= Scan\n[LocalData]\nqCommID\t= 8100\n"
                                              "[Destination]\n0000\t= 0000002A\n")));
    const auto date = sched::sched_date_of(e.when);
    ASSERT_TRUE(date.has_value());
    proto::SchedEventRecord ev;
    sched::set_event_date(ev, *date);
    ev.kind = 1;
    ev.flags = 0xC01;
    ev.name = "Once";
    ASSERT_EQ(server.scheduler().AddScheduledEvent(e.task_id, ev), sched::kSchedOk);
  }
  server.scheduler().wake();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.scheduler().events().size() > 1 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto left = server.scheduler().events();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].task_id, 0x501u);
  const auto records = server.active_tasks().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].task_id, 0x500u);
  EXPECT_EQ(records[0].machine_id, 0x2Au);
  EXPECT_EQ(records[0].countdown, -10);
  EXPECT_EQ(records[0].start_time, static_cast<uint32_t>(clock.now()));
  server.ServerStop();
}

}  // namespace
}  // namespace vr::server
