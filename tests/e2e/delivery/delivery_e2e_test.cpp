// Task delivery end to end: the real vrserver, a console played by vrpeer,
// the server machine's and the console machine's file transfer played by
// "vrqft serve", and agents played by fakeagent, on their own loopback
// addresses.
//
// The console logs in and creates a task to run now (9010, flags 0xC10) for
// one agent. The agent gets 8000, fetches the package, answers 15002, 8003
// and 8190; the console sees 8179 with 0xC02, 0xC08 and 0xC20, then 8190 with
// the result's path, which lies in "Task Results/<template>/". A silent agent
// never answers: after the time-out passes its task fails, the failure result
// file is written, the console gets 8179 with 0xC40 and 8193, and the server
// raises its critical alert about the failed task.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/proto/payloads.h"
#include "common/proto/task_records.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"
#include "tools/fakeagent/console_requests.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::vector<uint8_t>> messages(const std::string& output, uint32_t id) {
  return peer_messages(output, id);
}

// A launch's running-task countdown, in maintenance passes.
constexpr int kLaunchCountdown = 10;

// The states of the 8179 notices of one task and machine, in order.
std::vector<uint32_t> states(const std::string& output, uint32_t task, uint32_t machine) {
  std::vector<uint32_t> out;
  for (const auto& m : messages(output, 8179)) {
    proto::TaskStatus st;
    if (proto::decode_task_status(m, &st) && st.task_id == task && st.machine_id == machine) out.push_back(st.state);
  }
  return out;
}

// The first notice `id` (8190 or 8193) about `task`, when the console got one.
std::optional<proto::ResultFileNotice> result_notice(const std::string& output, uint32_t id, uint32_t task) {
  for (const auto& m : messages(output, id)) {
    proto::ResultFileNotice n;
    if (proto::decode_result_file_notice(m, &n) && n.task_id == task) return n;
  }
  return std::nullopt;
}

// "%08x%08x.rsp" of a task and machine.
std::string result_name(uint32_t task, uint32_t machine) {
  char name[32];
  std::snprintf(name, sizeof(name), "%08x%08x.rsp", task, machine);
  return name;
}

class DeliveryE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    home_ = tmp_.sub("server");
    fs::create_directories(home_);
    fs::create_directories(tmp_.sub("console"));
    fs::create_directories(tmp_.sub("agents"));
  }
  void TearDown() override {
    for (auto* p : {&agent_, &console_, &console_qft_, &server_qft_}) {
      if (*p) (*p)->stop(Ms(5000));
    }
    if (server_) server_->stop(Ms(20000));
  }

  std::string send(uint32_t from, uint32_t id, std::vector<std::string> items = {}) {
    return machines_.send_to_server(from, server_addr_, id, items);
  }

  // The server, the file transfer of the server and console machines, and a
  // logged-in console.
  void start_server_and_console(LoopbackBlock net, uint32_t agent_addr, const Env& server_env = {}) {
    server_addr_ = net.host(1);
    console_addr_ = net.host(2);
    server_ = machines_.start_server(server_addr_, home_, server_env);
    ASSERT_TRUE(server_);
    server_qft_ = machines_.serve_files(server_addr_, home_, {{agent_addr, console_addr_}});
    ASSERT_TRUE(server_qft_);
    console_qft_ = machines_.serve_files(console_addr_, tmp_.sub("console"), {{server_addr_}});
    ASSERT_TRUE(console_qft_);
    console_ = machines_.listen(console_addr_, 8300);
    ASSERT_TRUE(console_);
    ASSERT_EQ(send(console_addr_, 8100, {console_login_item()}), "1");
  }

  void start_agent(uint32_t addr, bool silent) {
    std::vector<std::string> args = {"--server", addr_text(server_addr_), "--base", addr_text(addr), "--count", "1",
                                     "--root", tmp_.sub("agents"), "--first-id", "A0B0C0"};
    if (silent) args.push_back("--silent");
    agent_ = machines_.start("fakeagent", args, addr);
    ASSERT_TRUE(agent_);
    ASSERT_TRUE(wait_for_text(agent_->output_path(), "ready 1", Ms(15000))) << agent_->output();
  }

  // 9010 for a task run now on `machine`; the new task's id from the console's
  // 9010 reply.
  uint32_t create_task(uint32_t machine, const std::string& template_name) {
    const std::string task_file = tmp_.sub("console/newtask.tsk");
    EXPECT_TRUE(write_file_atomic(task_file, fakeagent::run_task_text(template_name, {machine})));
    const proto::SchedCreate create = fakeagent::run_now_request(task_file, "E2E", std::time(nullptr));
    const std::string payload = tmp_.sub("console/9010.bin");
    EXPECT_TRUE(write_file_atomic(payload, proto::encode_sched_create(create)));
    const size_t before = messages(console_->output(), 9010).size();
    EXPECT_EQ(send(console_addr_, 9010, {"@" + payload}), "1");
    EXPECT_TRUE(wait_until([&] { return messages(console_->output(), 9010).size() > before; }, Ms(20000)))
        << console_->output();
    const auto replies = messages(console_->output(), 9010);
    proto::SchedCreateReply reply;
    if (replies.size() <= before || !proto::decode_sched_create_reply(replies[before], &reply)) return 0;
    EXPECT_EQ(reply.result, 0u);
    return reply.task_id;
  }

  TempDir tmp_{"vr_e2e_delivery"};
  Machines machines_{tmp_, "root"};
  std::string home_;
  uint32_t server_addr_ = 0;
  uint32_t console_addr_ = 0;
  std::unique_ptr<Process> server_, server_qft_, console_qft_, console_, agent_;
};

TEST_F(DeliveryE2E, TaskReachesTheAgentAndItsResultTheConsole) {
  constexpr LoopbackBlock kNet{88, 20};
  const uint32_t agent = kNet.host(10);
  constexpr uint32_t kMachine = 0xA0B0C0;
  ASSERT_NO_FATAL_FAILURE(start_server_and_console(kNet, agent));
  ASSERT_NO_FATAL_FAILURE(start_agent(agent, false));

  const uint32_t task = create_task(kMachine, "E2E Template");
  ASSERT_NE(task, 0u);
  ASSERT_TRUE(wait_until([&] { return result_notice(console_->output(), 8190, task).has_value(); }, Ms(60000)))
      << console_->output() << "\n--- agent\n" << agent_->output() << "\n--- server log\n"
      << read_text(home_ + "/vrserver.log");

  EXPECT_EQ(states(console_->output(), task, kMachine), (std::vector<uint32_t>{0xC02, 0xC08, 0xC20}))
      << console_->output();
  const std::string name = result_name(task, kMachine);
  const std::string result = home_ + "/Task Results/E2E Template/" + name;
  const auto notice = result_notice(console_->output(), 8190, task);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->machine_id, kMachine);
  EXPECT_EQ(notice->path, result);
  const std::string text = read_text(result);
  EXPECT_NE(text.find("Status = \"finished\""), std::string::npos) << text;
  EXPECT_NE(text.find("Template = \"E2E Template\""), std::string::npos) << text;
  // The agent was told to delete its copy once the server had it.
  const std::string agent_copy = tmp_.sub("agents") + "/" + addr_text(agent) + "/Task Results/" + name;
  EXPECT_TRUE(wait_until([&] { return !fs::exists(agent_copy); }, Ms(10000)));
  // The per-machine task file went with the agent's start notice.
  EXPECT_FALSE(fs::exists(home_ + "/Pending Tasks/" + name.substr(0, 16) + ".tsk"));
}

TEST_F(DeliveryE2E, SilentAgentsTaskFailsWithAResultFileAndNotice) {
  constexpr LoopbackBlock kNet{88, 21};
  const uint32_t agent = kNet.host(10);
  constexpr uint32_t kMachine = 0xA0B0C0;
  // The maintenance passes 300 ms apart instead of 34 s: a launch's countdown
  // runs out after kLaunchCountdown passes (one more for the pass that was
  // under way), plus time for the programs under a loaded machine.
  constexpr Ms kPass{300};
  constexpr Ms kTimeOut = kPass * (kLaunchCountdown + 1) + kClockSlack;
  ASSERT_NO_FATAL_FAILURE(start_server_and_console(kNet, agent, {{"VR_TEST_MAINTENANCE_MS", std::to_string(kPass.count())}}));
  ASSERT_NO_FATAL_FAILURE(start_agent(agent, true));

  const uint32_t task = create_task(kMachine, "Silent Template");
  ASSERT_NE(task, 0u);
  ASSERT_TRUE(wait_until([&] { return result_notice(console_->output(), 8193, task).has_value(); }, kTimeOut))
      << console_->output() << "\n--- server log\n" << read_text(home_ + "/vrserver.log");
  const auto notice = result_notice(console_->output(), 8193, task);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->machine_id, kMachine);
  EXPECT_EQ(notice->path, home_ + "/Task Results/Silent Template/" + result_name(task, kMachine));
  const std::string text = read_text(notice->path);
  EXPECT_NE(text.find("The server could not communicate with the client computer."), std::string::npos) << text;
  EXPECT_NE(text.find("[Result1]"), std::string::npos) << text;
  const auto st = states(console_->output(), task, kMachine);
  ASSERT_FALSE(st.empty());
  EXPECT_EQ(st.back(), 0xC40u);
  // The failure raised the server's critical alert about that machine.
  char machine[16];
  std::snprintf(machine, sizeof(machine), "%08X", kMachine);
  const std::string alert = home_ + "/Alerts/00000000.alert";
  ASSERT_TRUE(wait_for_text(alert, "Subject=\"Task failed\"", Ms(10000))) << read_text(home_ + "/vrserver.log");
  const std::string alert_text = read_text(alert);
  EXPECT_NE(alert_text.find("Level=critical\n"), std::string::npos) << alert_text;
  EXPECT_NE(alert_text.find(std::string("Machine_ID=") + machine), std::string::npos) << alert_text;
}

}  // namespace
}  // namespace vr::e2e
