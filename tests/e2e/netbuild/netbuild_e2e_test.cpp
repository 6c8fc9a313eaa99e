// Network discovery with the real vrserver: the test's own directory (slapd from
// directory.sh on a loopback address of this block), a console played by vrpeer
// whose machine serves its netfilters.dat through "vrqft serve", and agents
// played by vrpeer listeners.
//
//  - A run against the directory: the server runs in user and mount namespaces
//    of its own with a hosts file of the test bound over /etc/hosts, so the
//    directory's names resolve to this block's addresses (skipped, and said so,
//    where namespaces are not permitted).
//  - A directory that takes the connection but never answers: a 9210 during
//    the run gets "STILL_ACTIVE", the run ends adding nothing, and the update
//    request to all agents reaches the online agents once and no offline one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/proto/machine_records.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"
#include "tests/e2e/netbuild/directory_fixture.h"

namespace vr::e2e {
namespace {

// The directory's time-outs the server runs with (LDAPTIMEOUT and
// LDAPNETWORK_TIMEOUT, seconds).
constexpr int kDirectoryTimeoutS = 4;

namespace fs = std::filesystem;

// This scenario's addresses: 127.121.<1..200>.x; the third part comes from the
// process id, as another build tree may run the scenario at the same moment.
const LoopbackBlock kNet{121, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kDirectory = kNet.host(5);
const uint32_t kWs01 = kNet.host(21);
const uint32_t kWs02 = kNet.host(22);
const uint32_t kSrv01 = kNet.host(23);
const uint32_t kAgentA = kNet.host(31);
const uint32_t kAgentB = kNet.host(32);

constexpr const char* kCurrentDomain = "<Active Directory current domain>";

class NetBuildE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    home_ = tmp_.sub("server");
    console_dir_ = tmp_.sub("console");
    fs::create_directories(home_);
    fs::create_directories(console_dir_);
  }

  std::unique_ptr<Process> start(const std::string& exe, const std::vector<std::string>& args, uint32_t addr,
                                 const std::string& tag, Env extra = {}) {
    Env env = machines_.env(addr);
    for (auto& [k, v] : extra) env[k] = v;
    return Process::start({exe, args, env, tmp_.path(), tmp_.sub(tag + ".out")});
  }
  std::string send(uint32_t from, uint32_t id, std::vector<std::string> items = {}) {
    return machines_.send_to_server(from, kServer, id, items);
  }

  // The server on kServer; `wrap` runs it through another program (unshare).
  std::unique_ptr<Process> start_server(const std::string& ldap_uri, std::vector<std::string> wrap = {}) {
    auto server = start_directory_server(tmp_, machines_, kServer, home_, ldap_uri, kDirectoryTimeoutS, std::move(wrap));
    EXPECT_TRUE(server);
    return server;
  }

  // The console logs in, its folder is served on its machine's port 700 and its
  // port 8300 listens.
  void console_logs_in() {
    console_ = machines_.listen(kConsole, 8300);
    ASSERT_TRUE(console_);
    console_qft_ = start(bin_path("vrqft"), {"serve", console_dir_, "--accept", addr_text(kServer)}, kConsole,
                         "console_qft");
    ASSERT_TRUE(console_qft_);
    ASSERT_TRUE(wait_for_text(console_qft_->output_path(), "serving on", Ms(10000))) << console_qft_->output();
    ASSERT_EQ(send(kConsole, 8100, {console_login_item()}), "1");
  }

  // Writes the console's netfilters.dat with these rows (domain, pattern, group).
  std::string netfilters(const std::vector<std::vector<std::string>>& rows) {
    std::string text = "[Domains]\n[Options]\nNoJoin\t= 0\nEmptyGroup\t= 0\nRestoreDel\t= 0\n[NetFilters]\n";
    for (size_t i = 0; i < rows.size(); ++i) {
      char n[32];
      std::snprintf(n, sizeof n, "Filter%04zu", i);
      text += std::string(n) + "Domain\t= \"" + rows[i][0] + "\"\n" + n + "String\t= " + rows[i][1] + "\n" + n +
              "Group\t= " + rows[i][2] + "\n" + n + "Enabled\t= 1\n";
    }
    const std::string path = console_dir_ + "/netfilters.dat";
    EXPECT_TRUE(write_file_atomic(path, text));
    return path;
  }

  // The network-builder answers (9220) that reached the console so far.
  std::vector<std::string> run_results() const {
    std::vector<std::string> out;
    for (const auto& m : peer_messages(console_->output(), 9220)) out.push_back(to_hex(m.data(), m.size()));
    return out;
  }

  TempDir tmp_{"vr_e2e_netbuild"};
  Machines machines_{tmp_, "root"};
  std::string home_;
  std::string console_dir_;
  std::unique_ptr<Process> console_;
  std::unique_ptr<Process> console_qft_;
};

TEST_F(NetBuildE2E, DirectoryRunPlacesMatchingMachinesWithTheirAddressesAndListsTheNetwork) {
  if (!namespaces_permitted()) GTEST_SKIP() << kNoNamespaces;
  std::string uri;
  auto slapd = start_directory_with_hosts(tmp_, kDirectory, kWs01, kWs02, kSrv01, &uri);
  ASSERT_TRUE(slapd);
  auto server = start_server(uri, with_hosts_file(tmp_.sub("hosts")));
  ASSERT_TRUE(server);
  auto server_qft = start(bin_path("vrqft"), {"serve", home_, "--accept", addr_text(kConsole)}, kServer, "server_qft");
  ASSERT_TRUE(server_qft);
  ASSERT_TRUE(wait_for_text(server_qft->output_path(), "serving on", Ms(10000))) << server_qft->output();
  console_logs_in();

  // "ws*" of the current domain into a new group; "br*" of the other naming
  // context into another (br01 is not in the hosts file: added without address).
  const std::string filters = netfilters({{kCurrentDomain, "ws*", "Workstations"}, {"dc=branch,dc=test", "br*", "Branch"}});
  ASSERT_EQ(send(kConsole, 9220, {"strz:" + filters}), "1");
  ASSERT_TRUE(wait_until([&] { return !run_results().empty(); }, Ms(30000)))
      << console_->output() << read_text(home_ + "/vrserver.log");
  EXPECT_EQ(run_results().front(), le32_hex(0)) << read_text(home_ + "/vrserver.log");

  // machines.dat is saved before the answer.
  const ToolResult dump = run_tool(bin_path("vrdat"), {"dump", home_ + "/machines.dat"});
  ASSERT_EQ(dump.exit_code, 0) << dump.output;
  const ToolResult groups = run_tool(bin_path("vrdat"), {"dump", home_ + "/groups.dat"});
  EXPECT_NE(groups.output.find("\t1\tWorkstations\t"), std::string::npos) << groups.output;
  EXPECT_NE(groups.output.find("\t2\tBranch\t"), std::string::npos) << groups.output;
  EXPECT_NE(dump.output.find("\tws01\t" + addr_text(kWs01) + "\t1\t"), std::string::npos) << dump.output;
  EXPECT_NE(dump.output.find("\tws02\t" + addr_text(kWs02) + "\t1\t"), std::string::npos) << dump.output;
  EXPECT_NE(dump.output.find("\tbr01\t0.0.0.0\t2\t"), std::string::npos) << dump.output;
  EXPECT_EQ(dump.output.find("srv01"), std::string::npos) << dump.output;
  EXPECT_NE(dump.output.find("Linux Workstation 12"), std::string::npos) << "the directory's system name";

  // 9210: the network list as a file reply, fetched from the server's machine.
  ASSERT_EQ(send(kConsole, 9210), "1");
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console_->output(), 9210).empty(); }, Ms(20000)))
      << console_->output();
  const std::string remote = peer_message_text(console_->output(), 9210);
  EXPECT_TRUE(is_console_file(remote, home_, "netlist.dat.xtmp")) << remote;
  const std::string local = tmp_.sub("netlist.xtmp");
  const ToolResult got = run_tool(bin_path("vrqft"), {"get", addr_text(kServer), remote, local, "--local-port", "7301"},
                                  machines_.env(kConsole), Ms(20000));
  ASSERT_EQ(got.exit_code, 0) << got.output;
  fs::create_directories(tmp_.sub("unpacked"));
  ASSERT_EQ(PackageExtract(local, tmp_.sub("unpacked")), 1);
  auto list = IniTreeDb::Load(tmp_.sub("unpacked/netlist.dat"));
  ASSERT_TRUE(list);
  std::string v;
  EXPECT_EQ(list->GetValue("Domains", "0000", v), 1);
  EXPECT_EQ(v, "dc=vr,dc=test");
  EXPECT_EQ(list->GetValue("Domains", "0001", v), 1);
  EXPECT_EQ(v, "dc=branch,dc=test");
  EXPECT_EQ(list->GetValue("NetFilters", "Filter0000Domain", v), 1);
  EXPECT_EQ(v, kCurrentDomain);
  EXPECT_EQ(list->GetValue("NetFilters", "Filter0001String", v), 1);
  EXPECT_EQ(v, "br*");
  EXPECT_EQ(list->GetValue("Groups", "0000", v), 1);
  EXPECT_EQ(v, "Workstations");
  EXPECT_EQ(list->GetValue("Groups", "0001", v), 1);
  EXPECT_EQ(v, "Branch");

  EXPECT_EQ(server->stop(Ms(20000)), 0) << server->output();
  EXPECT_EQ(slapd->stop(Ms(10000)), 0) << slapd->output();
}

TEST_F(NetBuildE2E, SlowRunAnswersStillActiveAddsNothingAndUpdateReachesOnlineAgentsOnce) {
  // Two machines the register knows from an earlier discovery, offline.
  std::vector<uint8_t> known;
  for (auto [name, addr] : {std::pair{"ws01", kWs01}, std::pair{"ws02", kWs02}}) {
    proto::MachineRecord m;
    m.name = name;
    m.ipv4 = addr;
    auto b = proto::encode_machine(m);
    known.insert(known.end(), b.begin(), b.end());
  }
  ASSERT_TRUE(write_file_atomic(home_ + "/machines.dat", known));

  // A directory that takes connections and never answers.
  Listener silent(kDirectory);
  ASSERT_NE(silent.port, 0u);
  auto server = start_server("ldap://" + addr_text(kDirectory) + ":" + std::to_string(silent.port));
  ASSERT_TRUE(server);
  console_logs_in();

  // While the run waits on the directory, the console's 9210 retries get
  // "STILL_ACTIVE" and start nothing.
  const std::string filters = netfilters({{kCurrentDomain, "*", "Everything"}});
  ASSERT_EQ(send(kConsole, 9220, {"strz:" + filters}), "1");
  ASSERT_EQ(send(kConsole, 9210), "1");
  ASSERT_EQ(send(kConsole, 9220, {"strz:" + filters}), "1");
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console_->output(), 9210).empty(); }, Ms(10000)))
      << console_->output();
  EXPECT_EQ(peer_message_text(console_->output(), 9210), "STILL_ACTIVE");
  // The second request is refused at once (-1); the first ends with -3 (a
  // filter that could not run) after the directory's time-outs (connecting,
  // then the bind), having added nothing.
  ASSERT_TRUE(wait_until([&] { return run_results().size() == 2; }, Ms(2 * kDirectoryTimeoutS * 1000) + kClockSlack))
      << console_->output() << read_text(home_ + "/vrserver.log");
  EXPECT_EQ(run_results(), (std::vector<std::string>{le32_hex(0xFFFFFFFF), le32_hex(0xFFFFFFFD)}));
  const ToolResult dump = run_tool(bin_path("vrdat"), {"dump", home_ + "/machines.dat"});
  EXPECT_EQ(dump.output.find("Everything"), std::string::npos);
  const ToolResult groups = run_tool(bin_path("vrdat"), {"dump", home_ + "/groups.dat"});
  EXPECT_EQ(groups.output.find("Everything"), std::string::npos) << "no group is made: " << groups.output;
  EXPECT_NE(read_text(home_ + "/vrserver.log").find("cannot be reached"), std::string::npos)
      << read_text(home_ + "/vrserver.log");
  EXPECT_NE(read_text(home_ + "/vrserver.ini").find("WorkCounter\t= 1"), std::string::npos)
      << "only the run that ran is counted: " << read_text(home_ + "/vrserver.ini");

  // 50004: passed on to the server machine's own agent, then 50000 to the
  // console's machine and to every online agent, once; the offline machines get
  // nothing (they come first in the register, so they were passed over).
  auto local_agent = machines_.listen(kServer, 8100);
  auto console_agent = machines_.listen(kConsole, 8100);
  auto ws01 = machines_.listen(kWs01, 8100);
  auto ws02 = machines_.listen(kWs02, 8100);
  auto agent_a = machines_.listen(kAgentA, 8100);
  auto agent_b = machines_.listen(kAgentB, 8100);
  ASSERT_TRUE(local_agent && console_agent && ws01 && ws02 && agent_a && agent_b);
  for (auto [addr, name, id] : {std::tuple{kAgentA, "AGENTA", 0xA1u}, std::tuple{kAgentB, "AGENTB", 0xB2u}}) {
    proto::InformRecord inform;
    inform.machine.name = name;
    inform.machine.machine_id = id;
    inform.machine.agent_version = 0x2060001;
    inform.machine.parent_server = kServer;
    const std::string path = tmp_.sub(std::string(name) + ".inform");
    ASSERT_TRUE(write_file_atomic(path, proto::encode_inform(inform)));
    ASSERT_EQ(send(addr, 108040, {"@" + path}), "1");
  }
  ASSERT_EQ(send(kConsole, 50004, {"u32:7"}), "1");
  ASSERT_TRUE(wait_until([&] { return !peer_messages(agent_b->output(), 50000).empty(); }, Ms(20000)))
      << agent_b->output() << read_text(home_ + "/vrserver.log");
  const auto relayed = peer_messages(local_agent->output(), 50004);
  ASSERT_EQ(relayed.size(), 1u) << local_agent->output();
  EXPECT_EQ(to_hex(relayed[0].data(), relayed[0].size()), le32_hex(7));
  EXPECT_EQ(peer_messages(console_agent->output(), 50000).size(), 1u) << console_agent->output();
  EXPECT_EQ(peer_messages(agent_a->output(), 50000).size(), 1u) << agent_a->output();
  EXPECT_EQ(peer_messages(agent_b->output(), 50000).size(), 1u) << agent_b->output();
  EXPECT_TRUE(peer_messages(ws01->output(), 50000).empty()) << ws01->output();
  EXPECT_TRUE(peer_messages(ws02->output(), 50000).empty()) << ws02->output();
  EXPECT_TRUE(peer_messages(local_agent->output(), 50000).empty()) << "this machine is not asked twice";

  EXPECT_EQ(server->stop(Ms(20000)), 0) << server->output();
}

}  // namespace
}  // namespace vr::e2e
