// A stranger against the register of a live network on 127.200.1.x: the server
// (its machine as installed, with [Register] NewMachinesPerMinute 20), two
// registered agents and a console (vrconsole-cli). The stranger, never
// registered, claims a live machine's id and name with status reports and a
// registration sent back to back: each is refused after one question to the
// machine's address, the machine stays listed at its address, and the stranger
// may not answer for the machine's tasks or file alerts in its name. It floods
// the register with new machines from four addresses: each address takes
// four, the rest is refused with one log line per address; a burst from six
// more addresses stops at the minute's rate. Then the real agent stops at its
// address and starts on another one while the console watches: it is taken
// there, the console shows it there, and the stranger cannot take it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "qcomm/qcomm.h"
#include "tests/e2e/harness/cli_scenario.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const LoopbackBlock kNet{200, 1};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgent = kNet.host(4);
const uint32_t kOther = kNet.host(5);
const uint32_t kAgentMoved = kNet.host(20);
const uint32_t kStranger = kNet.host(9);  // and the three after it
constexpr int kPerMinute = 20;
constexpr uint32_t kSidePort = 9400;  // the stranger's endpoints on its machines: 9400, 9401

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A machine's endpoint that sends as the stranger does.
class Sender {
 public:
  explicit Sender(uint32_t addr, uint32_t port = kSidePort) : ep_(QcommOpenOn(addr, port, port_offset())) {
    if (ep_) (void)QcommSetTimeout(ep_, 1, 20000);
  }
  ~Sender() {
    if (ep_) (void)QcommClose(ep_);
  }
  bool ok() const { return ep_ != nullptr; }
  int32_t send(uint32_t id, const std::vector<uint8_t>& data) {
    return QcommSend(ep_, kServer, proto::kServerPort, id, static_cast<uint32_t>(data.size()), data.data());
  }
  int32_t inform(uint32_t id, uint32_t machine_id, const std::string& name) {
    proto::InformRecord r;
    r.kind = proto::kInformKindFull;
    r.machine.machine_id = machine_id;
    r.machine.name = name;
    r.machine.os_name = "Linux";
    r.machine.agent_version = proto::kCurrentAgentVersion;
    return send(id, proto::encode_inform(r));
  }

 private:
  QcommHandle ep_;
};

class StrangerGuardRegister : public CliConsoleScenario {
 protected:
  StrangerGuardRegister() : CliConsoleScenario("vr_e2e_stranger_register", kServer, kConsole) {}
  void SetUp() override {
    fs::create_directories(server_home_);
    std::ofstream(server_home_ + "/vrserver.ini") << "[Register]\nNewMachinesPerMinute\t= " << kPerMinute << "\n";
    CliConsoleScenario::SetUp();
  }
  std::string server_log() const { return read_text(server_home_ + "/vrserver.log"); }
  // The address the clients list (8060, through the console) gives `id`.
  std::string listed_address(uint32_t id) {
    const ToolResult r = cli({"clients"});
    const std::string row = "client id=" + hex_id(id) + " ";
    const size_t at = r.output.find(row);
    if (at == std::string::npos) return "(not listed)";
    const size_t ip = r.output.find(" ip=", at) + 4;
    return r.output.substr(ip, r.output.find(' ', ip) - ip);
  }
};

TEST_F(StrangerGuardRegister, AStrangerNeitherTakesAMachineNorFloodsTheRegisterAndAMovedAgentIsTaken) {
  std::vector<std::unique_ptr<Process>> agents;
  const uint32_t both[] = {kAgent, kOther};
  const std::vector<uint32_t> ids = start_registered_agents(tmp_, both, kServer, "SG-", Ms(30000), &agents);
  ASSERT_EQ(ids.size(), 2u);
  const uint32_t agent_id = ids[0];
  const std::string agent_name = "SG-" + addr_text(kAgent);

  // --- The takeover: the machine's id and name, back to back.
  Sender stranger(kStranger);
  ASSERT_TRUE(stranger.ok());
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(stranger.inform(proto::kMsgClientUp, agent_id, agent_name), proto::kStatusFailed) << i;
  }
  EXPECT_EQ(stranger.inform(proto::kMsgClientRegister, 0x5EED0001, agent_name), proto::kStatusFailed);
  const std::string refused_move = "move of machine " + hex_id(agent_id) + " \"" + agent_name + "\" from " +
                                   addr_text(kAgent) + " to " + addr_text(kStranger) + " refused: ";
  EXPECT_EQ(count_of(server_log(), refused_move + "it answers at its registered address"), 1u) << server_log();
  EXPECT_EQ(count_of(server_log(), refused_move), 1u) << server_log();
  EXPECT_EQ(listed_address(agent_id), addr_text(kAgent));
  // What a stranger in the machine's place would do: answer for its task, file
  // an alert in its name.
  ByteWriter pair;
  pair.u32(0x10000001);
  pair.u32(agent_id);
  EXPECT_EQ(stranger.send(proto::kMsgTaskSentToClient, pair.data()), proto::kStatusFailed);
  ByteWriter alert;
  alert.u32(agent_id);
  alert.cstring("/tmp/forged.alert");
  EXPECT_EQ(stranger.send(proto::kMsgAlertReady, alert.data()), 0);

  // --- The flood: new machines from four addresses, back to back.
  const auto flood_start = Clock::now();
  uint32_t next_id = 0x5EED1000;
  std::vector<int> taken(4, 0);
  for (uint8_t k = 0; k < 4; ++k) {
    Sender from(kStranger + k, kSidePort + 1);
    ASSERT_TRUE(from.ok());
    for (int i = 0; i < 250; ++i, ++next_id) {
      const uint32_t id = i % 2 == 0 ? proto::kMsgClientRegister : proto::kMsgClientUp;
      taken[k] += from.inform(id, next_id, "FLOOD-" + hex_id(next_id)) == proto::kStatusOk ? 1 : 0;
    }
  }
  const double flood_s = std::chrono::duration<double>(Clock::now() - flood_start).count();
  EXPECT_EQ(taken, std::vector<int>(4, 4)) << "in " << flood_s << " s";
  for (uint8_t k = 0; k < 4; ++k) {
    EXPECT_EQ(count_of(server_log(), " from " + addr_text(kStranger + k) + " refused: its address holds"), 1u)
        << addr_text(kStranger + k);
  }
  // A burst from six more addresses stops at the minute's rate.
  int burst_taken = 0;
  for (uint8_t k = 0; k < 6; ++k) {
    Sender from(kNet.host(static_cast<uint8_t>(30 + k)));
    ASSERT_TRUE(from.ok());
    for (int i = 0; i < 4; ++i, ++next_id) {
      burst_taken += from.inform(proto::kMsgClientRegister, next_id, "BURST-" + hex_id(next_id)) == proto::kStatusOk;
    }
  }
  EXPECT_LT(burst_taken, kPerMinute);
  EXPECT_GE(count_of(server_log(), "refused: more new machines than the register takes in a minute"), 1u);
  EXPECT_EQ(count_of(cli({"clients"}).output, "name=\"FLOOD-"), 16u);

  // --- The real agent moves: stopped at its address, started on another,
  // while the console watches the client list.
  auto console = start_cli({"clients", "wait", "120"});
  ASSERT_TRUE(console);
  ASSERT_TRUE(wait_until([&] { return console->output().find("clients count=") != std::string::npos; }, Ms(30000)))
      << console->output();
  (void)agents[0]->stop();
  auto moved = machines_.start_agent(kAgentMoved, agent_name, "KVTServ\t= " + addr_text(kServer) + "\n");
  ASSERT_TRUE(moved);
  const std::string shown = "ui client-online machine=" + std::to_string(agent_id) + " name=" + agent_name + " ip=";
  ASSERT_TRUE(wait_until([&] { return console->output().find(shown + addr_text(kAgentMoved)) != std::string::npos; },
                         Ms(2 * kAgentReportIntervalS * 1000) + kClockSlack))
      << console->output() << server_log();
  EXPECT_EQ(count_of(server_log(), "machine " + hex_id(agent_id) + " \"" + agent_name + "\" from " +
                                       addr_text(kAgent) + " to " + addr_text(kAgentMoved) + ": moved"),
            1u);
  EXPECT_EQ(agent_stored_id(agent_home_of(tmp_, kAgentMoved)), agent_id);
  // The stranger cannot take the moved machine either, and never showed in
  // its place on the console.
  EXPECT_EQ(stranger.inform(proto::kMsgClientUp, agent_id, agent_name), proto::kStatusFailed);
  (void)console->stop();
  EXPECT_EQ(console->output().find(shown + addr_text(kStranger)), std::string::npos) << console->output();
  EXPECT_EQ(listed_address(agent_id), addr_text(kAgentMoved));
}

}  // namespace
}  // namespace vr::e2e
