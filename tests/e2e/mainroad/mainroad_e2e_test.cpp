// The main road, end to end with the real programs on their own loopback
// machines (127.77.12.x): a server, three agents, and a console played by vrpeer
// on a machine of its own whose agent serves the console's files. The console
// logs in and schedules a task to run now (9010) that runs a script on the three
// agents; the server fetches the console's task file, delivers a package to
// every agent, each agent runs the script and announces its result file, the
// server fetches every result into "Task Results" and tells the console.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/proto/machine_records.h"
#include "common/proto/task_records.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

constexpr LoopbackBlock kNet{77, 12};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgents[] = {kNet.host(3), kNet.host(4), kNet.host(5)};
constexpr uint32_t kFirstTaskId = 0x10000001;

std::string id_text(uint32_t id) {
  char t[16];
  std::snprintf(t, sizeof t, "%08X", id);
  return t;
}

// The data of the messages `id` in a vrpeer listen output that begin with `head`.
size_t messages_beginning(const std::string& output, uint32_t id, const std::vector<uint8_t>& head) {
  size_t n = 0;
  for (const auto& data : peer_messages(output, id)) {
    n += data.size() >= head.size() && std::equal(head.begin(), head.end(), data.begin());
  }
  return n;
}

std::vector<uint8_t> le32_bytes(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t v : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return out;
}

// Every file below `dir` whose name ends in `tail`.
std::vector<std::string> files_below(const std::string& dir, const std::string& tail) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && name.size() >= tail.size() &&
        name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
      out.push_back(it->path().string());
    }
  }
  return out;
}

class MainRoadE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set"; }

  std::string send(uint32_t from, uint32_t id, std::vector<std::string> items = {}) {
    return machines_.send_to_server(from, kServer, id, items);
  }

  // An agent on `addr` whose server is ours; it registers on its first start.
  std::unique_ptr<Process> start_agent(uint32_t addr) {
    auto p = start_agent_machine(tmp_, addr, kServer, "ROAD-");
    EXPECT_TRUE(p) << addr_text(addr);
    return p;
  }
  std::string agent_home(uint32_t addr) const { return agent_home_of(tmp_, addr); }

  TempDir tmp_{"vr_e2e_mainroad"};
  Machines machines_{tmp_};
};

TEST_F(MainRoadE2E, ScriptScheduledNowRunsOnThreeAgentsAndEveryResultComesBack) {
  const auto started_at = std::chrono::steady_clock::now();
  const std::string server_home = tmp_.sub("server");
  fs::create_directories(server_home + "/Task Templates");
  // The script the task runs; it lives on the server machine and travels in
  // the task package.
  const std::string script = server_home + "/Task Templates/mainroad.sh";
  ASSERT_TRUE(write_file_atomic(script, "#!/bin/sh\necho \"main road on $VR_MACHINE_ADDR\" > mainroad.out\nexit 0\n"));

  auto server = machines_.start_server(kServer, server_home);
  ASSERT_TRUE(server);
  // The server machine's file serving (task packages for the agents).
  auto server_qft = machines_.serve_files(kServer, server_home, kAgents);
  ASSERT_TRUE(server_qft);

  // The console's machine: its agent (serves the console's files) and the console.
  auto console_agent = start_agent(kConsole);
  auto console = machines_.start("vrpeer", {"listen", "8300"}, kConsole);
  ASSERT_TRUE(console);
  ASSERT_TRUE(wait_for_port(kConsole, real_port(8300), Ms(10000)));
  ASSERT_EQ(send(kConsole, 8100, {console_login_item()}), "1");

  // Three agents register; the console sees each one report.
  std::vector<std::unique_ptr<Process>> agents;
  for (uint32_t a : kAgents) agents.push_back(start_agent(a));
  const std::vector<uint32_t> kAgentIds = wait_for_agent_ids(tmp_, kAgents, Ms(30000));
  ASSERT_EQ(kAgentIds.size(), 3u);
  ASSERT_TRUE(wait_until(
      [&] {
        const auto reports = peer_messages(console->output(), 108040);
        for (uint32_t id : kAgentIds) {
          const bool seen = std::any_of(reports.begin(), reports.end(), [id](const std::vector<uint8_t>& d) {
            proto::InformRecord r;
            return proto::decode_inform(d, &r) && r.machine.machine_id == id;
          });
          if (!seen) return false;
        }
        return true;
      },
      Ms(30000)))
      << console->output();

  // The console's task file, in its agent's folder: run the script on the three.
  const std::string console_dir = agent_home(kConsole) + "/console";
  fs::create_directories(console_dir);
  const std::string task_file = console_dir + "/mainroad.tsk";
  ASSERT_TRUE(write_file_atomic(
      task_file, "[Task]\nName\t= \"main road\"\nType\t= run\nqCommID\t= 8100\nTimeout\t= 60\n"
                 "Template\t= \"Run a script\"\n[Data]\nRun\t= mainroad.sh\nExecType\t= 0\n"
                 "[LocalData]\nqCommID\t= 8100\n[Dependencies]\n0000\t= " + script + "\n"
                 "[Destination]\n0000\t= " + id_text(kAgentIds[0]) + "\n0001\t= " + id_text(kAgentIds[1]) +
                 "\n0002\t= " + id_text(kAgentIds[2]) + "\n"));
  // 9010: a run-once event flagged to run now.
  const std::string create = tmp_.sub("create.bin");
  ASSERT_TRUE(write_file_atomic(create, run_now_payload("main road", task_file)));
  const auto scheduled_at = std::chrono::steady_clock::now();
  ASSERT_EQ(send(kConsole, 9010, {"@" + create}), "1");

  // Every agent's result reaches the server's "Task Results" and the console.
  ASSERT_TRUE(wait_until([&] { return peer_messages(console->output(), 8190).size() >= 3; }, Ms(60000)))
      << "console:\n" << console->output() << "\nserver log:\n" << read_text(server_home + "/vrserver.log");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - scheduled_at);
  std::printf("main road: scheduled to every result at the console in %lld ms\n",
              static_cast<long long>(took.count()));
  for (size_t i = 0; i < 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x%08x.rsp", kFirstTaskId, kAgentIds[i]);
    const auto found = files_below(server_home + "/Task Results", name);
    ASSERT_EQ(found.size(), 1u) << name;
    const std::string text = read_text(found[0]);
    EXPECT_NE(text.find("Machine_ID = " + id_text(kAgentIds[i]) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Machine_IP = " + addr_text(kAgents[i]) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Template = \"Run a script\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Value = Successful  (Code 0)\n"), std::string::npos) << text;
    // The script ran on that agent's machine, in its task folder.
    const auto outs = files_below(agent_home(kAgents[i]) + "/Temp", "mainroad.out");
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(read_text(outs[0]), "main road on " + addr_text(kAgents[i]) + "\n");
    // The console was told where the server keeps it.
    EXPECT_EQ(messages_beginning(console->output(), 8190, le32_bytes({kFirstTaskId, kAgentIds[i]})), 1u)
        << addr_text(kAgents[i]);
  }

  // Everything stops cleanly.
  for (auto& a : agents) EXPECT_EQ(a->stop(Ms(20000)), 0) << a->output();
  EXPECT_EQ(console_agent->stop(Ms(20000)), 0);
  EXPECT_EQ(server->stop(Ms(20000)), 0) << server->output();
  server_qft->stop(Ms(5000));
  console->stop(Ms(5000));
  std::printf("main road: whole scenario %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started_at)
                                         .count()));
}

}  // namespace
}  // namespace vr::e2e
