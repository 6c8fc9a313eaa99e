// The task part inside a real Agent object, against a server played by this
// test on 127.77.13.x: 8000 is answered and stored, the package is fetched from
// the server machine's file serving, and the agent reports 15001, 15002, 8003
// and 8190, whose result file the server can fetch from the agent's port 700.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "agent/core/agent.h"
#include "agent/tasks/task_part.h"
#include "common/base/file_util.h"
#include "common/packed/packed_file.h"
#include "common/proto/payloads.h"
#include "common/qft/qft.h"
#include "qcomm/testing/scripted_peer.h"

namespace vr::agent::tasks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Plays one task end to end over real endpoints. The test builds a server folder holding a task
// file and its package, opens one endpoint that records messages and another that serves files,
// then starts an Agent with the task part installed. A single 8000 sets the rest going: the agent
// fetches the package, runs it and reports to the recording endpoint. The file serving must be up
// before that message is sent, because the package is fetched from it, and the endpoints and the
// agent must share kOffset to meet.
constexpr uint32_t kOffset = 21000;
constexpr uint32_t kServer = 0x7F4D0D01;  // 127.77.13.1
constexpr uint32_t kAgentAddr = 0x7F4D0D02;
// File names join the task id and this id as eight hex digits each: 10000007 and 0badcafe give
// 100000070badcafe.
constexpr uint32_t kMachineId = 0x0BADCAFE;
constexpr uint32_t kTaskId = 0x10000007;

// The server's endpoint: records every message, answers 1.
class ServerPeer : public qcomm::testing::ScriptedPeer {
 public:
  ServerPeer() : ScriptedPeer(kServer, 8200, kOffset) {}
  QcommHandle endpoint() const { return ep(); }
  bool wait_for(uint32_t id, std::chrono::milliseconds limit) { return ScriptedPeer::wait_for(id, limit).has_value(); }
  // Keeps only the task's own messages, in order of arrival, so that other traffic from the agent
  // cannot shift the indexes checked below. 8192 passes too, so a failure notice would upset the
  // expected count of 4.
  std::vector<qcomm::testing::Received> task_messages() {
    std::vector<qcomm::testing::Received> out;
    for (auto& m : messages()) {
      if (m.id == 15001 || m.id == 15002 || m.id == 8003 || m.id == 8190 || m.id == 8192) out.push_back(m);
    }
    return out;
  }
};

TEST(TaskPart, AgentTakesRunsAndAnnouncesATask) {
  std::string dir = ::testing::TempDir();
  // A doubled slash would break the exact path comparisons further down.
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  dir += "/vr_task_part_" + std::to_string(::getpid());
  fs::remove_all(dir);
  const std::string home = dir + "/agent", pending = dir + "/server/Pending Tasks";
  fs::create_directories(home);
  fs::create_directories(pending);
  fs::create_directories(dir + "/root");
  char ini[128];
  // %08X keeps the leading zero of the id, so the ini holds 0BADCAFE.
  std::snprintf(ini, sizeof ini, "[LocalData]\nKVTServ\t= 127.77.13.1\nID\t= %08X\nCName\t= PARTHOST\n", kMachineId);
  ASSERT_TRUE(write_file_atomic(home + "/vragent.ini", std::string(ini)));

  // The per-machine task file and its package, as the server makes them.
  ASSERT_TRUE(write_file_atomic(pending + "/hello.sh", std::string("#!/bin/sh\nexit 0\n")));
  ASSERT_TRUE(write_file_atomic(pending + "/100000070badcafe.tsk",
                                std::string("[Task]\nName\t= part\nType\t= run\nqCommID\t= 8100\n"
                                            "Template\t= \"Run\"\n[Data]\nRun\t= hello.sh\n"
                                            "[Dependencies]\n0000\t= hello.sh\n")));
  const std::string package = pending + "/100000070badcafe.xip";
  ASSERT_EQ(BuildTaskPackage(pending + "/100000070badcafe.tsk", package), 1);

  ServerPeer server;
  ASSERT_NE(server.endpoint(), nullptr);
  QcommHandle files_ep = QcommOpenOn(kServer, 700, kOffset);
  ASSERT_NE(files_ep, nullptr);
  QftServerConfig qc;
  qc.accept = [](uint32_t) { return true; };
  qc.served_folders = {dir + "/server"};
  QftServerThread files(files_ep, qc);
  ASSERT_EQ(files.Start(), 0);

  AgentConfig config;
  config.env.home = home;
  config.env.machine_addr = kAgentAddr;
  config.env.machine_root = dir + "/root";
  config.env.port_offset = kOffset;
  config.computer_name = [] { return std::string("PARTHOST"); };
  config.os_name = [] { return std::string("Test OS"); };
  {
    // The inner block destroys the agent before the file serving it fetches from is stopped and
    // the folder is removed.
    Agent agent(config);
    install_task_part(agent);
    ASSERT_EQ(agent.AgentStart(), kAgentStarted);

    const auto exec = proto::encode_task_exec(proto::TaskExec{kTaskId, kAgentAddr, package});
    EXPECT_EQ(QcommSend(server.endpoint(), kAgentAddr, 8100, 8000, static_cast<uint32_t>(exec.size()), exec.data()), 1);
    // 8190 is the last of the four reports, so the list read after this wait is complete.
    ASSERT_TRUE(server.wait_for(8190, 20s));

    const auto got = server.task_messages();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].id, 15001u);
    // The whole payload is compared, so a trailing NUL after the path would fail here.
    EXPECT_EQ(std::string(got[0].data.begin(), got[0].data.end()), package);
    EXPECT_EQ(got[1].id, 15002u);
    EXPECT_EQ(got[2].id, 8003u);
    proto::ResultReady ready;
    ASSERT_TRUE(proto::decode_result_ready(got[3].data, &ready));
    EXPECT_EQ(ready.task_id, kTaskId);
    EXPECT_EQ(ready.path, home + "/Task Results/100000070badcafe.rsp");

    // The server fetches the result from the agent's file serving.
    const std::string fetched = dir + "/fetched.rsp";
    ASSERT_EQ(qft_getfile(server.endpoint(), kAgentAddr, ready.path, fetched), 0);
    const std::string text = read_text_file(fetched).value_or("");
    // The three lines are searched as one string, which checks their order and that nothing stands
    // between them.
    EXPECT_NE(text.find("Machine_ID = 0BADCAFE\nMachine_IP = 127.77.13.2\nMachine_name = \"PARTHOST\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Value = Successful  (Code 0)\n"), std::string::npos) << text;
    EXPECT_EQ(agent.AgentStop(), 1);
  }
  files.QftServerStop();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vr::agent::tasks
