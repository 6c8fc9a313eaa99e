// End to end with real processes on 127.62.1.x: vrserver, three vragents (each
// its own simulated machine: address, program folder, machine root with its own
// identity and product state), a console played by vrpeer, and a stranger.
// The agents register with distinct ids, report on their interval, a planted
// product state reaches the server's statistics decoded, a stranger's message is
// rejected, a stopped agent goes offline (and the console is told), and a
// restarted agent keeps its id.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "common/avstats/avstats.h"
#include "common/base/file_util.h"
#include "common/crypto/des_cbc.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "tests/e2e/harness/harness.h"

namespace vr::e2e {
namespace {

// The agents' status report interval (vragent.ini InformInterval, seconds).
constexpr int kInformIntervalS = 1;

namespace fs = std::filesystem;

constexpr LoopbackBlock kNet{62, 1};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(5);
const uint32_t kStranger = kNet.host(9);

// The inform records of one message id in a vrpeer listen output.
std::vector<proto::InformRecord> informs_in(const std::string& output, uint32_t id) {
  std::vector<proto::InformRecord> out;
  for (const auto& bytes : peer_messages(output, id)) {
    proto::InformRecord r;
    if (proto::decode_inform(bytes, &r)) out.push_back(r);
  }
  return out;
}

bool has_inform(const std::string& output, uint32_t id, uint32_t machine_id) {
  for (const auto& r : informs_in(output, id)) {
    if (r.machine.machine_id == machine_id) return true;
  }
  return false;
}

struct AgentMachine {
  uint32_t addr = 0;
  std::string name, home, root;
  std::unique_ptr<Process> proc;
};

class AgentE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    server_home_ = tmp_.sub("server");
    fs::create_directories(server_home_);
    for (uint8_t x = 2; x <= 4; ++x) {
      AgentMachine m;
      m.addr = kNet.host(x);
      m.name = "AGENT-" + std::to_string(x);
      m.home = tmp_.sub("agent" + std::to_string(x));
      m.root = tmp_.sub("root" + std::to_string(x));
      fs::create_directories(m.home);
      ASSERT_TRUE(write_file_atomic(m.home + "/vragent.ini",
                                    "[LocalData]\nKVTServ\t= " + addr_text(kServer) +
                                        "\nInformInterval\t= " + std::to_string(kInformIntervalS) + "\n"));
      const ToolResult id = run_tool(bin_path("vrproduct-sim"),
                                     {"identity", "--root", m.root, "--hostname", m.name, "--machine-id",
                                      "e2e-machine-" + std::to_string(x)});
      ASSERT_EQ(id.exit_code, 0) << id.output;
      agents_.push_back(std::move(m));
    }
  }

  std::unique_ptr<Process> start(const std::string& name, const std::vector<std::string>& args, uint32_t addr,
                                 const std::string& root, Env extra) {
    Env env = {{"VR_MACHINE_ADDR", addr_text(addr)}, {"VR_MACHINE_ROOT", root}, {"VR_SYSTEMCTL", ""}};
    for (auto& [k, v] : extra) env[k] = v;
    return Process::start({bin_path(name), args, env, tmp_.path(),
                           tmp_.sub(name + "_" + addr_text(addr) + "_" + std::to_string(++runs_) + ".out")});
  }

  void start_agent(AgentMachine& m) {
    m.proc = start("vragent", {"debug"}, m.addr, m.root, {{"VR_HOME", m.home}});
    ASSERT_TRUE(m.proc);
    ASSERT_TRUE(wait_for_port(m.addr, real_port(8100), Ms(15000))) << m.proc->output();
  }

  std::string agent_log(const AgentMachine& m) const { return read_text(m.home + "/vragent.log"); }

  uint32_t stored_id(const AgentMachine& m) const {
    const std::string ini = read_text(m.home + "/vragent.ini");
    const size_t at = ini.find("ID\t= ");
    if (at == std::string::npos) return 0;
    return static_cast<uint32_t>(std::stoul(ini.substr(at + 5, 8), nullptr, 16));
  }

  // The machine's entry in the server's statistics file; false while there is none.
  bool stats_entry(uint32_t machine_id, AvStatsEntry* out) const {
    std::vector<AvStatsEntry> table;
    (void)AvStatsReadRecords(server_home_ + "/avstats.dat", table, {});
    for (const auto& e : table) {
      if (e.machine_id == machine_id) {
        *out = e;
        return true;
      }
    }
    return false;
  }

  std::vector<proto::MachineRecord> machines() const {
    const auto bytes = read_file(server_home_ + "/machines.dat");
    if (!bytes) return {};
    size_t trailing = 0;
    return proto::decode_machine_file(*bytes, &trailing);
  }

  TempDir tmp_{"vr_e2e_agent"};
  std::string server_home_;
  std::vector<AgentMachine> agents_;
  int runs_ = 0;
};

TEST_F(AgentE2E, ThreeAgentsRegisterReportGoOfflineAndKeepTheirIds) {
  // The product of the first machine: shield on, firewall off, antispam on,
  // update off, a date, signatures and an engines version.
  const ToolResult planted = run_tool(
      bin_path("vrproduct-sim"),
      {"plant", "--root", agents_[0].root, "--state", "mixed", "--product", "Vestrel Desktop E2E", "--last-update",
       "1189850400", "--signatures", "424242", "--engines", "7.1.0.42"});
  ASSERT_EQ(planted.exit_code, 0) << planted.output;

  auto server = start("vrserver", {"debug"}, kServer, tmp_.sub("server_root"), {{"VR_HOME", server_home_}, {"TZ", "UTC"}});
  ASSERT_TRUE(server);
  ASSERT_TRUE(wait_for_port(kServer, real_port(8200), Ms(15000))) << server->output();

  // A console logs in (empty password) so that the server relays the notices.
  auto console = start("vrpeer", {"listen", "8300", "--release"}, kConsole, tmp_.sub("console_root"), {});
  ASSERT_TRUE(console);
  ASSERT_TRUE(wait_for_port(kConsole, real_port(8300), Ms(10000)));
  const auto block = crypto::EncryptPassword("");
  const std::string block_file = tmp_.sub("password.block");
  ASSERT_TRUE(write_file_atomic(block_file, block.data(), block.size()));
  const ToolResult login = run_tool(bin_path("vrpeer"), {"send", addr_text(kServer), "8200", "8100", "@" + block_file},
                                    {{"VR_MACHINE_ADDR", addr_text(kConsole)}});
  ASSERT_EQ(login.output.substr(0, 1), "1") << login.output;

  for (auto& m : agents_) {
    ASSERT_NO_FATAL_FAILURE(start_agent(m));
  }

  // All three register with distinct ids that each agent keeps in its vragent.ini.
  ASSERT_TRUE(wait_until([&] { return machines().size() == 3 && stored_id(agents_[0]) && stored_id(agents_[1]) && stored_id(agents_[2]); },
                         Ms(20000)))
      << read_text(server_home_ + "/vrserver.log");
  std::map<std::string, uint32_t> ids;
  for (const auto& rec : machines()) ids[rec.name] = rec.machine_id;
  std::set<uint32_t> distinct;
  for (const auto& m : agents_) {
    ASSERT_TRUE(ids.count(m.name)) << m.name;
    EXPECT_EQ(ids[m.name], stored_id(m)) << m.name;
    EXPECT_NE(ids[m.name], 0u);
    distinct.insert(ids[m.name]);
  }
  EXPECT_EQ(distinct.size(), 3u);
  for (const auto& rec : machines()) {
    EXPECT_GE(rec.agent_version, proto::kCurrentAgentVersion) << rec.name;
    EXPECT_EQ(rec.parent_server, kServer) << rec.name;
    EXPECT_FALSE(rec.os_name.empty()) << rec.name;
  }

  // Status reports on the interval reach the console through the server: the
  // start report and one more within two intervals.
  for (const auto& m : agents_) {
    const uint32_t id = stored_id(m);
    EXPECT_TRUE(wait_until([&] {
      size_t n = 0;
      for (const auto& r : informs_in(console->output(), proto::kMsgClientUp)) n += r.machine.machine_id == id;
      return n >= 2;
    }, Ms(2 * kInformIntervalS * 1000) + kClockSlack)) << m.name;
  }

  // The planted product state, decoded, in the server's statistics.
  const uint32_t first_id = stored_id(agents_[0]);
  AvStatsEntry stats;
  ASSERT_TRUE(wait_until([&] { return stats_entry(first_id, &stats) && stats.record.status == 1; }, Ms(15000)))
      << read_text(server_home_ + "/vrserver.log");
  EXPECT_EQ(stats.record.ShieldStatus, 2u);
  EXPECT_EQ(stats.record.FirewallStatus, 1u);
  EXPECT_EQ(stats.record.AntispamStatus, 2u);
  EXPECT_EQ(stats.record.PulseUpdateStatus, 1u);
  EXPECT_EQ(stats.record.ProductName, "Vestrel Desktop E2E");
  EXPECT_EQ(stats.record.EnginesVersion, "7.1.0.42");
  EXPECT_EQ(stats.record.VirusSignatures, 424242u);
  // 15.09.2007 10:00:00 in the agent's local time (the agents run with the
  // test's time zone): month and day are 9 and 14..16, years since 1970 37.
  EXPECT_EQ(stats.record.LastUpdate[0], 9);
  EXPECT_NEAR(stats.record.LastUpdate[1], 15, 1);
  EXPECT_EQ(stats.record.LastUpdate[2], 37);
  // Machines without a product report none (and do report).
  AvStatsEntry none;
  ASSERT_TRUE(wait_until([&] { return stats_entry(stored_id(agents_[1]), &none); }, Ms(15000)))
      << read_text(server_home_ + "/vrserver.log");
  EXPECT_EQ(none.record, AvStatsRecord{});

  // A stranger is rejected: logged twice, no answer.
  const ToolResult rejected = run_tool(bin_path("vrpeer"), {"send", addr_text(agents_[0].addr), "8100", "8030", "u32:2130706433"},
                                       {{"VR_MACHINE_ADDR", addr_text(kStranger)}});
  EXPECT_EQ(rejected.output.substr(0, 3), "-12") << rejected.output;
  char sender[16];
  std::snprintf(sender, sizeof sender, "%08X", kStranger);
  const std::string rejected_line = "VRAGENT: message [8030] from [" + std::string(sender) + "] was rejected.";
  const std::string rejected_too = "VRAGENT: message [8030] from [" + std::string(sender) + "] was rejected too.";
  EXPECT_TRUE(wait_for_text(agents_[0].home + "/vragent.log", rejected_too, Ms(5000)));
  EXPECT_NE(agent_log(agents_[0]).find(rejected_line), std::string::npos);

  // A stopped agent says goodbye: the console hears 108050 with its id.
  AgentMachine& third = agents_[2];
  const uint32_t third_id = stored_id(third);
  EXPECT_EQ(third.proc->stop(Ms(15000)), 0) << third.proc->output();
  EXPECT_TRUE(wait_until([&] { return has_inform(console->output(), proto::kMsgClientDown, third_id); }, Ms(10000)))
      << console->output();

  // Restarted, it keeps its id: it reports again, no new machine appears.
  ASSERT_NO_FATAL_FAILURE(start_agent(third));
  const size_t ups_before = informs_in(console->output(), proto::kMsgClientUp).size();
  EXPECT_TRUE(wait_until([&] {
    const auto ups = informs_in(console->output(), proto::kMsgClientUp);
    for (size_t i = ups_before; i < ups.size(); ++i) {
      if (ups[i].machine.machine_id == third_id) return true;
    }
    return false;
  }, Ms(15000)));
  EXPECT_EQ(stored_id(third), third_id);
  EXPECT_EQ(agent_log(third).find("register MSG", agent_log(third).find("agent stopped")), std::string::npos)
      << "the restart registered again";

  // Everything stops; the server saves the register: three machines, and the
  // one that was stopped last (before the server) is offline.
  for (auto& m : agents_) EXPECT_EQ(m.proc->stop(Ms(15000)), 0) << m.name << m.proc->output();
  EXPECT_TRUE(wait_until([&] { return has_inform(console->output(), proto::kMsgClientDown, first_id); }, Ms(10000)));
  EXPECT_EQ(server->stop(Ms(20000)), 0) << server->output();
  const auto saved = machines();
  EXPECT_EQ(saved.size(), 3u);
  for (const auto& rec : saved) EXPECT_LE(rec.countdown, 0) << rec.name;
  console->stop(Ms(5000));
}

}  // namespace
}  // namespace vr::e2e
