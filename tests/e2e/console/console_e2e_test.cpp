// The console's dispatcher end to end: a server, three agents and a console
// machine with its own agent, on their own loopback machines (127.126.25x.x).
// vrconsole-cli listen plays the console: it starts as the console does (its
// probe needs the machine's agent), is logged in as the demo does it, and prints
// each message it decodes: every agent's status report (108040) and the stop
// notice (108050) of an agent that stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// 127.126.251-254.x: apart from the console unit tests' part of the block, and
// varied with the process id so runs from two build trees do not meet.
const LoopbackBlock kNet{126, static_cast<uint8_t>(251 + ::getpid() % 4)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgents[] = {kNet.host(3), kNet.host(4), kNet.host(5)};

std::string id_text(uint32_t id) {
  char t[16];
  std::snprintf(t, sizeof t, "%08X", id);
  return t;
}

class ConsoleE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set"; }

  std::unique_ptr<Process> start_agent(uint32_t addr) {
    auto p = start_agent_machine(tmp_, addr, kServer, "CON-");
    EXPECT_TRUE(p) << addr_text(addr);
    return p;
  }
  std::unique_ptr<Process> start_console() {
    return machines_.start("vrconsole-cli", {"listen", "--timeout", "100", "--server", addr_text(kServer)}, kConsole,
                           {{"VR_HOME", tmp_.sub("console")}});
  }

  TempDir tmp_{"vr_e2e_console"};
  Machines machines_{tmp_};
};

TEST_F(ConsoleE2E, WithoutItsAgentTheConsoleEndsBeforeListening) {
  fs::create_directories(tmp_.sub("console"));
  auto console = start_console();
  ASSERT_TRUE(console);
  const auto rc = console->wait_exit(Ms(15000));
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(*rc, 5);  // no local agent
  EXPECT_NE(console->output().find("cannot be reached"), std::string::npos) << console->output();
  EXPECT_EQ(console->output().find("started"), std::string::npos);
}

TEST_F(ConsoleE2E, ListenPrintsEachAgentsStatusAndTheStopOfOne) {
  const std::string server_home = tmp_.sub("server");
  fs::create_directories(server_home);
  fs::create_directories(tmp_.sub("console"));
  auto server = machines_.start_server(kServer, server_home);
  ASSERT_TRUE(server);

  // The console's machine: its agent first (the console's start-up probes it).
  auto console_agent = start_agent(kConsole);
  auto console = start_console();
  ASSERT_TRUE(console);
  ASSERT_TRUE(wait_for_text(console->output_path(), "started addr=" + addr_text(kConsole), Ms(15000)))
      << console->output();
  // A second console in the same folder makes the first show itself and ends.
  auto second = start_console();
  ASSERT_TRUE(second);
  const auto second_rc = second->wait_exit(Ms(15000));
  ASSERT_TRUE(second_rc.has_value());
  EXPECT_EQ(*second_rc, 2);
  EXPECT_TRUE(wait_for_text(console->output_path(), "ui show", Ms(5000)));

  // Logged in as the demo does it (the stored password is the empty one).
  ASSERT_EQ(machines_.send_to_server(kConsole, kServer, 8100, {console_login_item()}), "1");

  std::vector<std::unique_ptr<Process>> agents;
  for (uint32_t a : kAgents) agents.push_back(start_agent(a));
  const std::vector<uint32_t> ids = wait_for_agent_ids(tmp_, kAgents, Ms(30000));
  ASSERT_EQ(ids.size(), 3u);
  // Each agent's report reaches the console and is printed decoded.
  for (size_t i = 0; i < 3; ++i) {
    const std::string line = "id=108040 name=client-up len=328 machine=" + id_text(ids[i]);
    EXPECT_TRUE(wait_for_text(console->output_path(), line, Ms(20000))) << line << "\n" << console->output();
    // The server forwards it with the agent's address and the online countdown.
    EXPECT_TRUE(wait_for_text(
        console->output_path(),
        "name=CON-" + addr_text(kAgents[i]) + " ip=" + addr_text(kAgents[i]) + " countdown=10", Ms(1000)));
  }
  // One agent stops: its stop notice is printed.
  ASSERT_EQ(agents[1]->stop(Ms(10000)), 0);
  const std::string down = "id=108050 name=client-down len=328 machine=" + id_text(ids[1]);
  EXPECT_TRUE(wait_for_text(console->output_path(), down, Ms(20000))) << console->output();

  // The console ends on SIGTERM, after its dispatcher, within its limits.
  ASSERT_TRUE(console->signal(SIGTERM));
  const auto rc = console->wait_exit(Ms(10000));
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(*rc, 0);
  EXPECT_NE(console->output().find("stopped"), std::string::npos);
  const std::string log = read_text(tmp_.sub("console") + "/kvtgui.log");
  EXPECT_NE(log.find("Vestrel Duridovada Console closed."), std::string::npos) << log;
}

}  // namespace
}  // namespace vr::e2e
