// The time-out pass, its failure result files and alerts, the orphan scan and
// the pass itself, with a fake clock and recording fakes.
#include <gtest/gtest.h>

#include "common/base/testing/wait_until.h"

#include <filesystem>
#include <future>
#include <mutex>
#include <set>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "server/maintenance/maintenance.h"
#include "server/register/machine_register.h"
#include "server/sched/tests/test_support.h"
#include "server/tasks/active_tasks.h"

namespace vr::maintenance {
namespace {

// Drives Maintenance through its public calls and checks the table, the files on disk and the
// recorded console messages and alerts. The fixture builds a real task table and machine register
// in a test directory, both on a fake clock, and points a MaintenanceContext at them. Most tests
// write a task file or add a record with a chosen countdown, call a pass or a part of it directly,
// and then compare. Only the last test starts the thread, on the system's clock.
constexpr uint32_t kTask = 0x10000077;
constexpr uint32_t kMachine = 0x00C0FFEE;
constexpr uint32_t kAddr = 0x7F0B0105;  // 127.11.1.5

struct Sent {
  uint32_t id;
  std::vector<uint8_t> data;
};

// Keeps the console messages in the order they were sent. The mutex guards the appending; the
// tests read the list without it, once the pass that sends has returned.
class RecordingConsole final : public sched::ConsoleNotifier {
 public:
  void send_to_console(uint32_t msg_id, std::vector<uint8_t> data) override {
    // The hook runs before the mutex is taken and on the sender's thread, so it sees exactly the
    // locks the sender holds at that moment.
    if (on_send) on_send();
    std::lock_guard lock(mu);
    sent.push_back(Sent{msg_id, std::move(data)});
  }
  std::function<void()> on_send;
  std::mutex mu;
  std::vector<Sent> sent;
};

class RecordingAlerts final : public ServerAlertSink {
 public:
  void raise_server_alert(const ServerAlert& a) override { alerts.push_back(a); }
  std::vector<ServerAlert> alerts;
};

// The context holds plain pointers to the fixture's members, so each test's Maintenance is a local
// that is gone before they are. notice_waiting and log stay empty, which also exercises the checks
// for missing callbacks.
class MaintenanceTest : public ::testing::Test {
 protected:
  MaintenanceTest() : machines_(dir_.path(), clock_), table_(dir_.path(), clock_) {
    std::filesystem::create_directories(pending());
    std::filesystem::create_directories(results());
    ctx_.pending_dir = pending();
    ctx_.results_dir = results();
    ctx_.clock = &clock_;
    ctx_.machines = &machines_;
    ctx_.active_tasks = &table_;
    ctx_.console = &console_;
    ctx_.alerts = &alerts_;
    // Looks the id up at call time, so a test may fill scheduled_ after the fixture is built.
    ctx_.scheduled_event_exists = [this](uint32_t id) { return scheduled_.count(id) != 0; };
    ctx_.save_task_id = [this] { ++task_id_saves_; };
    proto::MachineRecord m;
    m.name = "HOST5";
    m.machine_id = kMachine;
    m.ipv4 = kAddr;
    // The machine must be registered, or alerts and result files would carry an empty machine name
    // instead of HOST5.
    EXPECT_EQ(machines_.AddOrUpdateMachine(m), 1);
  }

  std::string pending() const { return dir_.file("Pending Tasks"); }
  std::string results() const { return dir_.file("Task Results"); }
  // The file name is the task id and then the machine id, eight lower-case hex digits each, so
  // this path fits kTask and kMachine only.
  std::string result_path(const std::string& tmpl = "Weekly Scan") const {
    return results() + "/" + tmpl + "/1000007700c0ffee.rsp";
  }

  // Writes the file a failure result depends on: without it write_failure_result() returns an
  // empty path. The content is the same for each task id.
  void write_task_file(uint32_t task_id = kTask) {
    char name[32];
    std::snprintf(name, sizeof(name), "%08x.tsk", task_id);
    ASSERT_TRUE(write_file_atomic(pending() + "/" + name,
                                  std::string("[Task]\nName\t= Scan\nTemplate\t= Weekly Scan\n")));
  }

  // A record launched now with this countdown (and state, when given).
  void add_record(int32_t countdown, uint32_t state = 0, uint32_t task_id = kTask,
                  const std::string& tmpl = "Weekly Scan") {
    proto::SchedEventRecord ev;
    ev.kind = 1;
    ev.flags = 0xC10;
    ev.name = "Nightly";
    ev.description = "Scan all";
    // A failed ASSERT in this helper leaves the helper but not the calling test.
    ASSERT_EQ(table_.AddActiveTask(kMachine, task_id, 8100, ev, countdown, tmpl, kAddr), 0);
    if (state != 0) table_.SetActiveTaskState(task_id, kMachine, state);
  }

  // Returns a copy of the first record, so a test that loops over cases has to clear the table
  // before it adds the next one. An empty table makes at() throw.
  proto::ActiveTaskRecord record() { return table_.records().at(0); }

  // Dates in results and alerts are in local time; a fixed zone keeps the expected texts the same
  // on any machine.
  server_test::ScopedTimeZone tz_{"UTC"};
  server_test::TestDir dir_;
  FakeClock clock_;
  server::MachineRegister machines_;
  tasks::ActiveTaskTable table_;
  RecordingConsole console_;
  RecordingAlerts alerts_;
  std::set<uint32_t> scheduled_;
  int task_id_saves_ = 0;
  MaintenanceContext ctx_;
};

// Walks both sides of each limit. The cause is chosen after the step, so -39 becomes -40, which is
// below -39 and means busy, while -38 becomes -39, which is not, and falls through to the missing
// product.
TEST_F(MaintenanceTest, FailureReasonByCountdown) {
  struct Case {
    int32_t countdown;  // before the pass
    FailureCause cause;
    const char* reason;   // start of the Result Value
    const char* subject;  // alert subject, "" = none
  };
  const Case cases[] = {
      {-40, FailureCause::kClientBusy, "The client was busy", ""},
      {-39, FailureCause::kClientBusy, "The client was busy", ""},  // -40 after the step
      {-38, FailureCause::kProductMissing, "The Vestrel product", ""},
      {-30, FailureCause::kProductMissing, "The Vestrel product", ""},
      {-29, FailureCause::kProductMissing, "The Vestrel product", ""},
      {-28, FailureCause::kNotHandedOver, "Client was online, but", "Task failed: Invalid client configuration."},
      {-20, FailureCause::kNotHandedOver, "Client was online, but", "Task failed: Invalid client configuration."},
      {-19, FailureCause::kNotHandedOver, "Client was online, but", "Task failed: Invalid client configuration."},
      {-18, FailureCause::kClientOffline, "Client was offline.", ""},
      {-10, FailureCause::kClientOffline, "Client was offline.", ""},
      {-9, FailureCause::kClientOffline, "Client was offline.", ""},
      {-8, FailureCause::kTimeOut, "The server could not communicate", "Task failed"},
      {1, FailureCause::kTimeOut, "The server could not communicate", "Task failed"},
  };
  write_task_file();
  Maintenance m(ctx_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.countdown);
    // The earlier row's failed record would otherwise stay first in the table, and record() would
    // read that one.
    table_.with_lock([](tasks::ActiveTaskTable::Locked& t) { t.records().clear(); });
    alerts_.alerts.clear();
    // All rows write to the same path; with the old file gone, a successful load proves that this
    // row wrote its own.
    std::filesystem::remove(result_path());
    add_record(c.countdown);

    const auto failed = m.FailTimedOutTasks();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].cause, c.cause);
    EXPECT_EQ(record().state(), 0xC40u);
    EXPECT_EQ(record().countdown, c.countdown - 1);

    auto rsp = IniTreeDb::Load(result_path());
    ASSERT_TRUE(rsp);
    std::string v;
    ASSERT_EQ(rsp->GetValue("Result", "Value", v), 1);
    // rfind with position 0 matches at the start only, so this is a prefix test.
    EXPECT_EQ(v.rfind(c.reason, 0), 0u) << v;
    // The section with the possible causes belongs to time-outs alone.
    EXPECT_EQ(rsp->HasSection("Result1"), c.cause == FailureCause::kTimeOut);
    if (*c.subject == 0) {
      EXPECT_TRUE(alerts_.alerts.empty());
    } else {
      ASSERT_EQ(alerts_.alerts.size(), 1u);
      EXPECT_EQ(alerts_.alerts[0].subject, c.subject);
      EXPECT_EQ(alerts_.alerts[0].level, 3);
      EXPECT_EQ(alerts_.alerts[0].caption, "Vestrel Duridovada Server");
      EXPECT_EQ(alerts_.alerts[0].machine_id, kMachine);
      EXPECT_EQ(alerts_.alerts[0].machine_name, "HOST5");
    }
  }
}

TEST_F(MaintenanceTest, TimeOutResultFileMatchesTheGoldenFile) {
  write_task_file();
  add_record(1);
  // Moves the failure an hour past the start, so the file's Time differs from the launch time.
  clock_.advance_seconds(3600);
  Maintenance m(ctx_);
  ASSERT_EQ(m.FailTimedOutTasks().size(), 1u);
  const auto golden = read_text_file(std::string(VR_MAINTENANCE_GOLDEN_DIR) + "/timeout_failure.rsp");
  ASSERT_TRUE(golden);
  const auto got = read_text_file(result_path());
  ASSERT_TRUE(got);
  // Compares the whole text, so the order of sections and keys counts as well as their values.
  EXPECT_EQ(*got, *golden);

  // The alert's text names the event, the task and the machine's address.
  ASSERT_EQ(alerts_.alerts.size(), 1u);
  // Both dates read the same because the alert's date form has no time of day and the hour in
  // between stays within one day.
  EXPECT_EQ(alerts_.alerts[0].text,
            "The task Nightly (Scan all) with id 10000077,\nrunning on client 127.11.1.5,\n"
            "started at Saturday, September 15, 2007, has failed at Saturday, September 15, 2007.");
}

// A countdown of 1 would run out in the first pass if the state did not protect the record, so
// even one wrong step shows up in the countdown, the state or the console list.
TEST_F(MaintenanceTest, FinishedFailedAndWaitingRecordsNeverAge) {
  write_task_file();
  for (uint32_t state : {0xC20u, 0xD00u, 0xC40u, 0xE00u}) {
    SCOPED_TRACE(state);
    table_.with_lock([](tasks::ActiveTaskTable::Locked& t) { t.records().clear(); });
    console_.sent.clear();
    add_record(1, state);
    Maintenance m(ctx_);
    for (int pass = 0; pass < 20; ++pass) EXPECT_TRUE(m.FailTimedOutTasks().empty());
    EXPECT_EQ(record().countdown, 1);
    EXPECT_EQ(record().state(), state);
    EXPECT_TRUE(console_.sent.empty());
  }
}

// Starting from 10, pass n leaves 10 - n, so nine passes leave 1 and the tenth reaches 0 and fails
// the record.
TEST_F(MaintenanceTest, SilentAgentFailsOnTheTenthPassWithTheConsoleTold) {
  write_task_file();
  add_record(10);
  Maintenance m(ctx_);
  for (int pass = 1; pass < 10; ++pass) {
    ASSERT_TRUE(m.FailTimedOutTasks().empty()) << pass;
    EXPECT_EQ(record().countdown, 10 - pass);
  }
  // Ten passes of 34 s. The direct calls do not wait for the clock; the advance shows in the end
  // time that the status message must carry.
  clock_.advance_seconds(340);
  ASSERT_EQ(m.FailTimedOutTasks().size(), 1u);
  EXPECT_EQ(table_.counters().failed, 1u);
  // The status comes first and the file notice second, the order in which report_failure() sends
  // them.
  ASSERT_EQ(console_.sent.size(), 2u);
  EXPECT_EQ(console_.sent[0].id, proto::kMsgTaskStatus);
  EXPECT_EQ(console_.sent[0].data,
            proto::encode_task_status({kTask, kMachine, 0xC40, true, static_cast<uint32_t>(clock_.now())}));
  EXPECT_EQ(console_.sent[1].id, proto::kMsgTaskResultFile);
  proto::ResultFileNotice n;
  ASSERT_TRUE(proto::decode_result_file_notice(console_.sent[1].data, &n));
  EXPECT_EQ(n, (proto::ResultFileNotice{kTask, kMachine, result_path()}));
  EXPECT_EQ(console_.sent[1].data.size(), result_path().size() + 9);
}

TEST_F(MaintenanceTest, WithoutItsTaskFileAFailureReachesTheConsoleButLeavesNoFile) {
  // -10 steps to -11, a client-offline failure, so it fails at once.
  add_record(-10);
  Maintenance m(ctx_);
  ASSERT_EQ(m.FailTimedOutTasks().size(), 1u);
  // Only the status: no path came back, so no file notice was sent.
  ASSERT_EQ(console_.sent.size(), 1u);
  EXPECT_EQ(console_.sent[0].id, proto::kMsgTaskStatus);
  EXPECT_FALSE(std::filesystem::exists(result_path()));
  // A template that is not a plain folder name gets no result file either.
  write_task_file(kTask + 1);
  // This task has its task file, so the template name is the one reason left for refusing the
  // result. The first record is already failed and no longer ages, hence one failure again.
  add_record(-10, 0, kTask + 1, "../outside");
  ASSERT_EQ(m.FailTimedOutTasks().size(), 1u);
  // "../outside" under the results folder would lead to this sibling folder; the name is refused
  // before any folder is created.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("outside")));
}

TEST_F(MaintenanceTest, ConsoleIsToldAfterTheTableLockIsReleased) {
  write_task_file();
  add_record(1);
  // A console send that reads the table would wait forever if the pass still
  // held the table's lock.
  console_.on_send = [this] { (void)table_.counters(); };
  Maintenance m(ctx_);
  // The pass runs on another thread so that the test can put a limit on how long it waits for it.
  auto done = std::async(std::launch::async, [&] { return m.FailTimedOutTasks().size(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(done.get(), 1u);
  EXPECT_EQ(console_.sent.size(), 2u);
}

// Only the first eight digits count as the task id, so one running record keeps both its plain
// file and its per-machine copy. The scan goes by names and does not read the files.
TEST_F(MaintenanceTest, OrphanScanKeepsTaskFilesThatAreStillUsed) {
  const char* files[] = {"10000001.tsk",         // running record: kept
                         "1000000100c0ffee.tsk",  // its per-machine copy: kept
                         "10000002.tsk",         // scheduled event: kept
                         "10000003.tsk",         // nobody: deleted
                         "1000000300c0ffee.tsk",  // nobody: deleted
                         "1000000300c0ffee.xip",  // not a task file: kept
                         "notes.tsk"};           // not a task name: kept
  for (const char* f : files) ASSERT_TRUE(write_file_atomic(pending() + "/" + f, std::string("x")));
  add_record(10, 0, 0x10000001);
  scheduled_.insert(0x10000002);
  Maintenance m(ctx_);
  EXPECT_EQ(m.RemoveOrphanTaskFiles(), 2);
  for (const char* f : files) {
    // Mirrors the expected outcome: the id that nobody uses, and only with the .tsk ending, so the
    // .xip file with the same id must survive.
    const bool gone = std::string(f).rfind("10000003", 0) == 0 && std::string(f).find(".tsk") != std::string::npos;
    EXPECT_EQ(std::filesystem::exists(pending() + "/" + f), !gone) << f;
  }
}

TEST_F(MaintenanceTest, PassSavesTheTableRecordsTheTaskIdAndScansEveryNthPass) {
  add_record(10);
  ASSERT_TRUE(write_file_atomic(pending() + "/10000099.tsk", std::string("x")));
  // A scan on every third pass lets three calls cover a whole round.
  Maintenance m(ctx_, MaintenanceTiming{std::chrono::milliseconds(2000), std::chrono::milliseconds(34000), 3});
  m.run_pass();
  EXPECT_TRUE(std::filesystem::exists(table_.save_path()));
  EXPECT_EQ(task_id_saves_, 1);
  m.run_pass();
  // Still there after two passes; the third one scans and deletes it, as no record or event has
  // its id.
  EXPECT_TRUE(std::filesystem::exists(pending() + "/10000099.tsk"));
  m.run_pass();
  EXPECT_FALSE(std::filesystem::exists(pending() + "/10000099.tsk"));
  EXPECT_EQ(task_id_saves_, 3);
  // Each run_pass() takes one step whatever the clock says: 10 - 3 = 7.
  EXPECT_EQ(record().countdown, 7);
}

// Advances add up to 33.999, 35.5, 68, 69, 205, 206 and 239 s. The stall ends at 205 s with a
// single pass, and the next is due 34 s after that, at 239 s.
TEST_F(MaintenanceTest, PassesKeepTheirRhythmWhenTheThreadWakesLate) {
  add_record(10);
  Maintenance m(ctx_);
  ASSERT_FALSE(m.tick());  // the rhythm starts: passes due at 34 s, 68 s, ...
  struct Step {
    uint64_t advance_ms;
    bool runs;
    int32_t countdown;  // after the step
  } const steps[] = {
      {33999, false, 10},  // not yet due
      {1501, true, 9},     // woke 1.5 s late (35.5 s)
      {32500, true, 8},    // 68 s: the late wake-up did not move this pass
      {1000, false, 8},    // 69 s: nothing until 102 s
      {136000, true, 7},   // a stall over several intervals: one pass, no burst
      {1000, false, 7},
      {33000, true, 6},    // the rhythm restarted at the stall's end
  };
  uint64_t at = 0;
  for (const Step& s : steps) {
    clock_.advance_ms(s.advance_ms);
    // Kept for the failure messages only.
    at += s.advance_ms;
    EXPECT_EQ(m.tick(), s.runs) << "at " << at << " ms";
    EXPECT_EQ(record().countdown, s.countdown) << "at " << at << " ms";
  }
}

// On the system's clock the thread sleeps until a pass is due: each wake-up
// makes a pass (a thread that looked at the clock every `sleep` woke dozens of
// times a pass).
using ServerCostMaintenance = MaintenanceTest;
TEST_F(ServerCostMaintenance, OnTheSystemClockTheThreadWakesOnlyForItsPasses) {
  SystemClock system;
  // A copy, so the fixture's own context stays on the fake clock.
  MaintenanceContext ctx = ctx_;
  ctx.clock = &system;
  // Atomic because the maintenance thread counts while the test thread reads.
  std::atomic<int> passes{0};
  ctx.save_task_id = [&passes] { ++passes; };
  // The 2 ms sleep must have no effect here: applied, it would wake the thread about 30 times in
  // each 60 ms interval. The large scan count keeps the orphan scan out of this short run.
  Maintenance m(ctx, MaintenanceTiming{std::chrono::milliseconds(2), std::chrono::milliseconds(60), 1000});
  ASSERT_TRUE(m.start());
  ASSERT_TRUE(vr::testing::wait_until([&] { return passes.load() >= 4; }, std::chrono::seconds(30)));
  // Joins the thread, so both counters are final when they are compared.
  m.stop();
  const int made = passes.load();
  // A wake-up may come a moment before its pass is due on the clock (the
  // wait's rounding): it then waits again for the rest.
  EXPECT_GE(static_cast<int>(m.wakeups()), made);
  // Allows one early wake-up for each pass and one more before the stop: four passes permit 4 to 9
  // wake-ups. The wake-up caused by stop() is not counted, as the loop leaves before the counter.
  EXPECT_LE(static_cast<int>(m.wakeups()), 2 * made + 1);
}

}  // namespace
}  // namespace vr::maintenance
