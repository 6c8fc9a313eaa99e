// The scheduler of the real vrserver end to end, on the loopback block
// 127.94.M.x: a console played by vrpeer, the console machine's file transfer
// played by "vrqft serve", and an agent played by vrpeer (it registers, then
// only listens on its port 8100).
//
// The console creates a run-once event due a few seconds ahead (9010, its task
// file path without a terminating NUL, as the console sends it). The server
// fetches the task file from the console's machine and answers 9010 {task id,
// 0}; scheduler.dat holds the event (read with vrdat). When the event is due
// the scheduler launches it: the console gets 8960, then 9090 {task id}, the
// agent gets 8000 for that task and scheduler.dat is empty again. The console
// then runs the task again on that machine (9065): answered 1, a new task id
// reaches the agent. A daily event run now (9060) reaches the agent under a
// copy's id while the event stays. After a stop, activetasks.sav holds the runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/proto/machine_records.h"
#include "common/proto/payloads.h"
#include "common/proto/task_records.h"
#include "server/sched/scheduler.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// 127.94.<1..200>.x, a block no other test or benchmark uses; the third part
// from the process id, as another build tree on the machine may run this
// scenario at the same moment.
const LoopbackBlock kNet{94, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgent = kNet.host(3);
constexpr uint32_t kMachine = 0x0A0B0C0D;
// The first task id of a new server (the counter starts at 0x10000000).
constexpr uint32_t kFirstTask = 0x10000001;

// The position of the first "id=<id> " line in a vrpeer listen output, npos when none.
size_t first_line_of(const std::string& output, uint32_t id) {
  return output.find(" id=" + std::to_string(id) + " ");
}

class SchedE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    home_ = tmp_.sub("server");
    console_dir_ = tmp_.sub("console");
    fs::create_directories(home_);
    fs::create_directories(console_dir_);
  }
  void TearDown() override {
    for (auto* p : {&agent_, &console_, &console_qft_}) {
      if (*p) (*p)->stop(Ms(5000));
    }
    if (server_) server_->stop(Ms(20000));
  }

  // Sends one message with vrpeer from `from`; the status it printed.
  std::string send(uint32_t from, uint32_t id, std::vector<std::string> items = {}) {
    return machines_.send_to_server(from, kServer, id, items);
  }
  // Writes `bytes` into a file of the test folder; "@path" for vrpeer.
  std::string payload_item(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = tmp_.sub(name);
    EXPECT_TRUE(write_file_atomic(path, bytes));
    return "@" + path;
  }
  std::string dump(const std::string& file) {
    return run_tool(bin_path("vrdat"), {"dump", home_ + "/" + file}, {}, Ms(20000)).output;
  }
  std::string server_log() { return read_text(home_ + "/vrserver.log"); }

  TempDir tmp_{"vr_e2e_sched"};
  Machines machines_{tmp_, "root"};
  std::string home_, console_dir_;
  std::unique_ptr<Process> server_, console_qft_, console_, agent_;
};

TEST_F(SchedE2E, RunOnceEventFiresAndRunsAgainOnItsMachine) {
  server_ = machines_.start_server(kServer, home_);
  ASSERT_TRUE(server_);

  // The console machine serves its task file to the server.
  console_qft_ = machines_.serve_files(kConsole, console_dir_, {{kServer}});
  ASSERT_TRUE(console_qft_);
  console_ = machines_.listen(kConsole, 8300);
  agent_ = machines_.listen(kAgent, 8100);
  ASSERT_TRUE(console_ && agent_);

  // The agent registers and reports itself online.
  proto::InformRecord inform;
  inform.kind = proto::kInformKindFull;
  inform.machine.name = "SCHEDHOST";
  inform.machine.machine_id = kMachine;
  inform.machine.agent_version = 0x2060001;
  inform.machine.os_name = "Linux test";
  inform.machine.parent_server = kServer;
  const std::string inform_item = payload_item("inform.bin", proto::encode_inform(inform));
  ASSERT_EQ(send(kAgent, 108041, {inform_item}), "1");
  ASSERT_EQ(send(kAgent, 108040, {inform_item}), "1");

  ASSERT_EQ(send(kConsole, 8100, {console_login_item()}), "1");

  // 9010: a run-once event a few seconds ahead, local time, as the wizard fills it.
  const std::string task_text =
      "[Task]\nName\t= Scan\nTemplate\t= Sched E2E\n\n[LocalData]\nqCommID\t= 8100\n\n"
      "[Destination]\n0000\t= 0A0B0C0D\n";
  ASSERT_TRUE(write_file_atomic(console_dir_ + "/sched.tsk", task_text));
  // Far enough ahead for the request and the look at scheduler.dat on a busy machine.
  constexpr int kAheadS = 12;
  const std::time_t due = std::time(nullptr) + kAheadS;
  std::tm tm{};
  ASSERT_NE(localtime_r(&due, &tm), nullptr);
  proto::SchedEventRecord event;
  event.day = static_cast<uint32_t>(tm.tm_mday);
  event.month = static_cast<uint32_t>(tm.tm_mon + 1);
  event.year = static_cast<uint32_t>(tm.tm_year + 1900);
  event.second = static_cast<uint32_t>(tm.tm_sec);
  event.minute = static_cast<uint32_t>(tm.tm_min);
  event.hour = static_cast<uint32_t>(tm.tm_hour);
  event.kind = 1;
  event.flags = 0xC01;
  event.name = "E2E once";
  event.description = "Scheduled from the e2e console";
  ByteWriter create;
  proto::encode_head(create, event);
  const std::string remote = console_dir_ + "/sched.tsk";
  create.bytes(remote.data(), remote.size());  // no terminating NUL
  ASSERT_EQ(send(kConsole, 9010, {payload_item("create.bin", create.data())}), "1");
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console_->output(), 9010).empty(); }, Ms(20000)))
      << console_->output() << server_log();
  const auto created = peer_messages(console_->output(), 9010).front();
  EXPECT_EQ(to_hex(created.data(), created.size()), le32_hex(kFirstTask) + le32_hex(0)) << server_log();
  EXPECT_EQ(read_text(home_ + "/Pending Tasks/10000001.tsk"), task_text);

  // The event stands in scheduler.dat until it fires.
  char when[32];
  std::snprintf(when, sizeof(when), "%04u-%02u-%02u\t%02u:%02u:%02u", event.year, event.month, event.day, event.hour,
                event.minute, event.second);
  const std::string before = dump("scheduler.dat");
  EXPECT_NE(before.find("0\t10000001\t" + std::string(when) + "\t1\t0xC01\t0\tE2E once\tScheduled from the e2e console"),
            std::string::npos)
      << before;

  // It fires: 8960 (launched), then 9090 (the run-once event is gone), by its
  // time and the scheduler's longest sleep.
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console_->output(), 9090).empty(); },
                         Ms(kAheadS * 1000 + sched::kSchedRecheckMs) + kClockSlack))
      << console_->output() << server_log();
  const std::string console_out = console_->output();
  ASSERT_NE(first_line_of(console_out, 8960), std::string::npos) << console_out;
  EXPECT_LT(first_line_of(console_out, 8960), first_line_of(console_out, 9090)) << console_out;
  const auto fired = peer_messages(console_out, 9090).front();
  EXPECT_EQ(to_hex(fired.data(), fired.size()), le32_hex(kFirstTask));
  EXPECT_GE(std::time(nullptr), due);  // not launched before its time
  EXPECT_EQ(dump("scheduler.dat"), "#\ttask\tdate\ttime\tkind\tflags\tcounter\tname\tdescription\n");

  // The agent is asked to run it (8000: task id, its address, the package path).
  ASSERT_TRUE(wait_until([&] { return !peer_messages(agent_->output(), 8000).empty(); }, Ms(20000)))
      << agent_->output() << server_log();
  const auto exec = peer_messages(agent_->output(), 8000).front();
  ASSERT_GE(exec.size(), 9u);
  EXPECT_EQ(to_hex(exec.data(), 8), le32_hex(kFirstTask) + le32_hex(kAgent));

  // Run again on the same machine (9065): a new task id reaches the agent.
  const proto::RunTaskAgain again{kFirstTask, kMachine, "E2E once", "Scheduled from the e2e console"};
  const size_t launched_before = peer_messages(console_->output(), 8960).size();
  ASSERT_EQ(send(kConsole, 9065, {payload_item("again.bin", proto::encode_run_task_again(again))}), "1")
      << server_log();
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& m : peer_messages(agent_->output(), 8000)) {
          if (m.size() >= 4 && to_hex(m.data(), 4) == le32_hex(kFirstTask + 1)) return true;
        }
        return false;
      },
      Ms(20000)))
      << agent_->output() << server_log();
  EXPECT_EQ(peer_messages(console_->output(), 8960).size(), launched_before + 1);
  // A machine the server does not know cannot run anything again.
  const proto::RunTaskAgain unknown{kFirstTask, 0x0BADBAD0, "E2E once", ""};
  EXPECT_EQ(send(kConsole, 9065, {payload_item("unknown.bin", proto::encode_run_task_again(unknown))}), "-1");

  // A daily event a day ahead, run now (9060): the console gets 9060 {0} and
  // 8179 without data; a copy under a new id reaches the agent at once and the
  // daily event stays as it was.
  proto::SchedEventRecord daily = event;
  daily.kind = 5;
  daily.name = "E2E daily";
  const std::time_t tomorrow = due + 86400;
  ASSERT_NE(localtime_r(&tomorrow, &tm), nullptr);
  daily.day = static_cast<uint32_t>(tm.tm_mday);
  daily.month = static_cast<uint32_t>(tm.tm_mon + 1);
  daily.year = static_cast<uint32_t>(tm.tm_year + 1900);
  ByteWriter create_daily;
  proto::encode_head(create_daily, daily);
  create_daily.bytes(remote.data(), remote.size());
  ASSERT_EQ(send(kConsole, 9010, {payload_item("daily.bin", create_daily.data())}), "1");
  ASSERT_TRUE(wait_until([&] { return peer_messages(console_->output(), 9010).size() == 2; }, Ms(20000)))
      << console_->output() << server_log();
  const auto created_daily = peer_messages(console_->output(), 9010)[1];
  EXPECT_EQ(to_hex(created_daily.data(), created_daily.size()), le32_hex(kFirstTask + 2) + le32_hex(0));
  daily.task_id = kFirstTask + 2;
  proto::SchedEventRecord run_now = daily;
  run_now.flags |= 0xC10;  // as the console sends it
  ASSERT_EQ(send(kConsole, 9060, {payload_item("runnow.bin", proto::encode_sched_event(run_now))}), "1");
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console_->output(), 9060).empty(); }, Ms(20000)))
      << console_->output() << server_log();
  const auto ran = peer_messages(console_->output(), 9060).front();
  EXPECT_EQ(to_hex(ran.data(), ran.size()), le32_hex(0));
  bool empty_status = false;
  for (const auto& m : peer_messages(console_->output(), 8179)) empty_status = empty_status || m.empty();
  EXPECT_TRUE(empty_status) << console_->output();
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& m : peer_messages(agent_->output(), 8000)) {
          if (m.size() >= 4 && to_hex(m.data(), 4) == le32_hex(kFirstTask + 3)) return true;
        }
        return false;
      },
      Ms(20000)))
      << agent_->output() << server_log();
  ASSERT_TRUE(wait_until([&] { return dump("scheduler.dat").find("\t10000004\t") == std::string::npos; }, Ms(10000)));
  const std::string after_run = dump("scheduler.dat");
  EXPECT_NE(after_run.find("0\t10000003\t"), std::string::npos) << after_run;
  EXPECT_NE(after_run.find("\t5\t0xC01\t0\tE2E daily\t"), std::string::npos) << after_run;
  EXPECT_EQ(after_run.find("\n1\t"), std::string::npos) << after_run;  // one event only

  // A clean stop keeps the three runs in activetasks.sav.
  ASSERT_TRUE(server_->signal(SIGTERM));
  const auto code = server_->wait_exit(Ms(20000));
  ASSERT_TRUE(code.has_value()) << "vrserver did not stop";
  EXPECT_EQ(*code, 0) << server_->output();
  const std::string tasks = dump("activetasks.sav");
  for (const char* row : {"\t10000001\t0A0B0C0D\t", "\t10000002\t0A0B0C0D\t", "\t10000004\t0A0B0C0D\t"}) {
    EXPECT_NE(tasks.find(row), std::string::npos) << row << "\n" << tasks;
  }
}

}  // namespace
}  // namespace vr::e2e
