// Alerts end to end with real processes on 127.118.x: vrserver, vragents on
// their simulated machines, the local product played by "vrproduct-sim alert",
// and a console played by vrpeer.
//
// A product alert on an agent's machine reaches the server's "Alerts" as
// 00000000.alert (its result file moved to "Task Results"), the agent's copy and
// its companion go, and the console gets 8092. The console's alert list (8917)
// holds its one 1016-byte record; marking it read (8927) shows in the online
// check (8091). An agent that could not reach the server announces its alert
// again when it is restarted. The server's test alerts (8958) carry its own
// machine id: that of an adapter of known address in a network namespace, or
// the one made from /etc/machine-id without one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/base/file_util.h"
#include "common/crypto/des_cbc.h"
#include "common/packed/packed_file.h"
#include "common/proto/alert_records.h"
#include "common/proto/messages.h"
#include "server/alerts/server_machine_id.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// The third octet is 1 plus the process id modulo 200, so it stays within 1 to 200: process 4321
// gives 121 + 1 = 122 and the block 127.118.122.x. Runs side by side usually get different blocks.
const LoopbackBlock kNet{118, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
const uint32_t kAgent = kNet.host(2);
const uint32_t kConsole = kNet.host(5);

// Reads four bytes, lowest first: 78 56 34 12 gives 0x12345678. Data that ends before `at` + 4
// gives 0, the same as a real zero, so callers that care check the size themselves. Each byte is
// widened before its shift to keep the top one out of a sign bit.
uint32_t le32(const std::vector<uint8_t>& d, size_t at = 0) {
  if (d.size() < at + 4) return 0;
  return uint32_t{d[at]} | (uint32_t{d[at + 1]} << 8) | (uint32_t{d[at + 2]} << 16) | (uint32_t{d[at + 3]} << 24);
}

class AlertsE2E : public ::testing::Test {
 protected:
  // Prepares folders, settings and identity but starts no process, because the tests differ in
  // whether the server or the agent comes up first.
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    server_home_ = tmp_.sub("server");
    agent_home_ = tmp_.sub("agent");
    agent_root_ = tmp_.sub("agent-root");
    fs::create_directories(server_home_);
    fs::create_directories(agent_home_);
    ASSERT_TRUE(write_file_atomic(agent_home_ + "/vragent.ini",
                                  "[LocalData]\nKVTServ\t= " + addr_text(kServer) + "\nInformInterval\t= 2\n"));
    // The host name planted here is the one the test later expects in the console's notice and in
    // the alert record.
    const ToolResult id = run_tool(bin_path("vrproduct-sim"), {"identity", "--root", agent_root_, "--hostname",
                                                               "ALERT-PC", "--machine-id", "alerts-e2e-machine"});
    ASSERT_EQ(id.exit_code, 0) << id.output;
  }

  Env machine(uint32_t addr, const std::string& root) const {
    return {{"VR_MACHINE_ADDR", addr_text(addr)}, {"VR_MACHINE_ROOT", root}, {"VR_SYSTEMCTL", ""}};
  }
  std::unique_ptr<Process> start(const std::string& name, const std::vector<std::string>& args, uint32_t addr,
                                 const std::string& root, Env extra = {}) {
    // Entries of `extra` replace the machine's own ones of the same name.
    Env env = machine(addr, root);
    for (auto& [k, v] : extra) env[k] = v;
    // The run counter keeps the output of a restarted program apart: in the restart test the agent
    // writes to a file ending in _1.out, then to one ending in _3.out, the server having taken 2.
    return Process::start({bin_path(name), args, env, tmp_.path(),
                           tmp_.sub(name + "_" + addr_text(addr) + "_" + std::to_string(++runs_) + ".out")});
  }
  // A failed ASSERT leaves only this helper, not the test, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE. The same holds for the other two start helpers.
  void start_server() {
    server_ = start("vrserver", {"debug"}, kServer, tmp_.sub("server-root"), {{"VR_HOME", server_home_}});
    ASSERT_TRUE(server_);
    ASSERT_TRUE(wait_for_port(kServer, real_port(8200), Ms(15000))) << server_->output();
  }
  void start_agent() {
    agent_ = start("vragent", {"debug"}, kAgent, agent_root_, {{"VR_HOME", agent_home_}});
    ASSERT_TRUE(agent_);
    ASSERT_TRUE(wait_for_port(kAgent, real_port(8100), Ms(15000))) << agent_->output();
    // The agent counts as started only once both ports listen; waiting for 8100 alone could let a
    // test go on while 700 is still closed.
    ASSERT_TRUE(wait_for_port(kAgent, real_port(700), Ms(15000))) << agent_->output();
  }
  // Needs a running server, since it ends with the login. The listener is opened before that, so
  // nothing sent to the console after the login can miss it.
  void start_console() {
    console_ = start("vrpeer", {"listen", "8300"}, kConsole, tmp_.sub("console-root"));
    ASSERT_TRUE(console_);
    ASSERT_TRUE(wait_for_port(kConsole, real_port(8300), Ms(10000)));
    ASSERT_EQ(to_server(8100, {console_login_item()}), "1");
  }
  // Sends from the console's address, the one that logged in, and gives the result as text, hence
  // comparisons with "1", "8" or "-1".
  std::string to_server(uint32_t id, const std::vector<std::string>& items) {
    return vrpeer_send(kServer, 8200, id, items, machine(kConsole, tmp_.sub("console-root")));
  }
  uint32_t stored_id() const {
    const std::string ini = read_text(agent_home_ + "/vragent.ini");
    // The leading line break keeps a key that merely ends in "ID" from matching. The six
    // characters skipped are the line break, "ID", the tab, "=" and the space. 0 means that no id
    // has been stored yet.
    const size_t at = ini.find("\nID\t= ");
    if (at == std::string::npos) return 0;
    return static_cast<uint32_t>(std::strtoul(ini.c_str() + at + 6, nullptr, 16));
  }
  ToolResult product_alert(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"alert", "--root", agent_root_, "--level", "critical", "--subject",
                                     "Virus found", "--line", "c:/eicar.com", "--line", "deleted"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tool(bin_path("vrproduct-sim"), args, machine(kAgent, agent_root_));
  }

  TempDir tmp_{"vr_e2e_alerts"};
  std::string server_home_, agent_home_, agent_root_;
  int runs_ = 0;
  // Declared after `tmp_`, so these are destroyed before the temporary folder that holds their
  // homes and output files.
  std::unique_ptr<Process> server_, agent_, console_;
};

TEST_F(AlertsE2E, ProductAlertIsStoredListedAndMarkedRead) {
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start_console());
  ASSERT_NO_FATAL_FAILURE(start_agent());
  // The id must be stored before it is copied, because the later checks on alert, notice and list
  // all compare with it.
  ASSERT_TRUE(wait_until([&] { return stored_id() != 0; }, Ms(20000))) << read_text(agent_home_ + "/vragent.log");
  const uint32_t machine_id = stored_id();

  const std::string result = tmp_.sub("scan-result.rsp");
  ASSERT_TRUE(write_file_atomic(result, std::string("[Result]\r\nCode = 0\r\n\r\n")));
  const ToolResult raised = product_alert({"--task", result});
  ASSERT_EQ(raised.exit_code, 0) << raised.output;

  const std::string stored = server_home_ + "/Alerts/00000000.alert";
  ASSERT_TRUE(wait_for_text(stored, "Virus found", Ms(20000)))
      << read_text(server_home_ + "/vrserver.log") << read_text(agent_home_ + "/vragent.log");
  const std::string agent_copy = agent_home_ + "/Alerts/00000000.alert";
  // Waited for separately: the agent's files may still be there for a moment after the server has
  // stored its alert.
  EXPECT_TRUE(wait_until([&] { return !fs::exists(agent_copy) && !fs::exists(agent_copy + ".rsp"); }, Ms(10000)));
  const std::string text = read_text(stored);
  // The id is written as eight upper-case hex digits with leading zeros, so 0xAB12 is looked for
  // as 0000AB12.
  EXPECT_NE(text.find("Machine_ID = " + [&] {
              char b[16];
              std::snprintf(b, sizeof(b), "%08X", machine_id);
              return std::string(b);
            }()),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Machine_IP = " + addr_text(kAgent)), std::string::npos) << text;
  // Only the folder is compared; the file name that follows it is left open.
  EXPECT_NE(text.find("Task = \"" + server_home_ + "/Task Results/"), std::string::npos) << text;

  // The console was told of the new alert: machine id and name.
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console_->output(), 8092).empty(); }, Ms(10000)));
  bool told = false;
  for (const auto& d : peer_messages(console_->output(), 8092)) {
    // The notice is a four-byte id followed by the name up to its zero byte. The size test comes
    // first so that a bare id is never read as having a name.
    if (d.size() > 4 && le32(d) == machine_id && std::string(reinterpret_cast<const char*>(d.data()) + 4) == "ALERT-PC")
      told = true;
  }
  EXPECT_TRUE(told) << console_->output();

  // The alert list: one record.
  ASSERT_EQ(to_server(8917, {"u32:0"}), "1");
  // The "1" above is only the result of the send; the list itself comes as a separate message to
  // the console's listener.
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console_->output(), 8917).empty(); }, Ms(10000)));
  const auto reply = peer_messages(console_->output(), 8917).front();
  ASSERT_GT(reply.size(), 4u);
  EXPECT_EQ(le32(reply), 0u);
  // After the leading zero word the reply carries a path, not the package's bytes. The test can
  // open it directly because server and test share one file system.
  const std::string packed(reinterpret_cast<const char*>(reply.data()) + 4);
  const std::string unpacked = tmp_.sub("unpacked");
  fs::create_directories(unpacked);
  ASSERT_EQ(PackageExtract(packed, unpacked), 1) << packed;
  const auto list = read_file(unpacked + "/alerts.dat");
  ASSERT_TRUE(list);
  // Four bytes precede the records, so one record makes 4 + 1016 = 1020 bytes.
  ASSERT_EQ(list->size(), 4u + proto::AlertRecord::kSize);
  std::vector<proto::AlertRecord> records;
  ASSERT_TRUE(proto::decode_alerts_file(*list, &records));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, stored);
  EXPECT_EQ(records[0].machine_id, machine_id);
  EXPECT_EQ(records[0].level, proto::kStoredAlertCritical);
  EXPECT_EQ(records[0].subject, "Virus found");
  EXPECT_EQ(records[0].machine_name, "ALERT-PC");

  // Unread critical, then read.
  EXPECT_EQ(to_server(8091, {"u32:" + std::to_string(machine_id)}), "8");
  // The path names the alert to mark. The same query gives 8 before this call and 1 after it, so
  // the change comes from the mark alone.
  EXPECT_EQ(to_server(8927, {"strz:" + stored}), "1");
  EXPECT_EQ(to_server(8091, {"u32:" + std::to_string(machine_id)}), "1");
  // A file in the server's folder that is not an alert must be refused.
  EXPECT_EQ(to_server(8927, {"strz:" + server_home_ + "/vrserver.ini"}), "-1");
  EXPECT_NE(read_text(stored).find("ReadByUser"), std::string::npos);
}

TEST_F(AlertsE2E, ARestartedAgentAnnouncesItsUnconfirmedAlertAgain) {
  // No server yet: the alert stays with the agent.
  ASSERT_NO_FATAL_FAILURE(start_agent());
  const ToolResult raised = product_alert({});
  ASSERT_EQ(raised.exit_code, 0) << raised.output;
  const std::string agent_copy = agent_home_ + "/Alerts/00000000.alert";
  // The agent must have its own copy on disk before it is stopped, since that copy is all that
  // survives to the restart.
  ASSERT_TRUE(wait_until([&] { return fs::exists(agent_copy); }, Ms(10000)));
  EXPECT_EQ(agent_->stop(), 0);

  // The server comes up first so that the restarted agent, using the same home folder, finds it
  // listening.
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start_agent());
  EXPECT_TRUE(wait_for_text(server_home_ + "/Alerts/00000000.alert", "Virus found", Ms(20000)))
      << read_text(server_home_ + "/vrserver.log");
  EXPECT_TRUE(wait_until([&] { return !fs::exists(agent_copy); }, Ms(10000)));
}

// Runs a server in a new user and network namespace with `setup` (shell
// commands) done first, asks it for its test alerts and gives the Machine_ID
// lines of the alert files it wrote ("" when the namespace cannot be made).
class ServerIdE2E : public AlertsE2E {
 protected:
  std::string test_alert_ids(const std::string& setup) {
    // A trial run tells a host that forbids namespaces, where the tests are skipped, from a script
    // that fails later.
    if (run_tool("/usr/bin/unshare", {"-rn", "true"}).exit_code != 0) return "";
    const auto block = crypto::EncryptPassword("");
    const std::string offset = std::to_string(port_offset());
    // Loopback is down in a new network namespace and must be raised before any 127.x address
    // works. `setup` precedes the server so that its adapters exist when the server starts. The
    // login is repeated until it gives 1, which also serves as the wait for the server's port.
    // Each loop sleeps at most 300 times 0.05 s, 15 s in all; exit code 3 means no login, 4 no
    // third alert.
    const std::string script =
        "set -e\nip link set lo up\n" + setup +
        "export VR_QCOMM_PORT_OFFSET=" + offset + " VR_SYSTEMCTL=\n"
        "VR_HOME='" + server_home_ + "' VR_MACHINE_ROOT='" + tmp_.sub("ns-server-root") +
        "' VR_MACHINE_ADDR=" + addr_text(kServer) + " '" + bin_path("vrserver") +
        "' debug > '" + tmp_.sub("ns-server.out") + "' 2>&1 &\n"
        "pid=$!\n"
        "peer() { VR_MACHINE_ADDR=" + addr_text(kConsole) + " '" + bin_path("vrpeer") + "' send " +
        addr_text(kServer) + " 8200 \"$@\"; }\n"
        "i=0; until [ \"$(peer 8100 hex:" + to_hex(block.data(), block.size()) +
        " 2>/dev/null)\" = 1 ]; do i=$((i+1)); [ $i -lt 300 ] || exit 3; sleep 0.05; done\n"
        "peer 8958\n"
        "i=0; until [ -f '" + server_home_ + "/Alerts/00000002.alert' ]; do i=$((i+1)); [ $i -lt 300 ] || exit 4; "
        "sleep 0.05; done\n"
        "sleep 0.2\nkill $pid; wait $pid || true\n";
    // The 40 s limit leaves room for both loops to run out, 30 s of sleeping, so their own exit
    // codes can still be seen.
    const ToolResult r = run_tool("/usr/bin/unshare", {"-rn", "sh", "-c", script}, {}, Ms(40000));
    EXPECT_EQ(r.exit_code, 0) << r.output << read_text(tmp_.sub("ns-server.out"));
    std::string ids;
    for (int n = 0; n < 3; ++n) {
      const std::string text = read_text(server_home_ + "/Alerts/0000000" + std::to_string(n) + ".alert");
      const size_t at = text.find("Machine_ID=");
      EXPECT_NE(at, std::string::npos) << text;
      // "Machine_ID=" has 11 characters and the id 8, hence 19. These alerts have no spaces around
      // "=", unlike the product alert in the first test.
      if (at != std::string::npos) ids += text.substr(at, 19) + ";";
      EXPECT_NE(text.find("Subject=\"Testing alerts email settings.\""), std::string::npos) << text;
    }
    return ids;
  }
};

TEST_F(ServerIdE2E, TestAlertsCarryTheFirstAdaptersAddress) {
  // The expected id is the last four bytes of the adapter's address: 02:00:12:34:56:78 gives
  // 12345678.
  const std::string ids =
      test_alert_ids("ip tuntap add vrtap0 mode tap\nip link set vrtap0 address 02:00:12:34:56:78\n");
  // An empty result without a failure can only come from the trial run; after a failure the test
  // goes on to the comparison instead of being skipped.
  if (ids.empty() && !HasFailure()) GTEST_SKIP() << "no user and network namespaces here";
  EXPECT_EQ(ids, "Machine_ID=12345678;Machine_ID=12345678;Machine_ID=12345678;");
}

TEST_F(ServerIdE2E, WithoutAnAdapterTheIdComesFromTheMachineIdFile) {
  // With no setup commands the new namespace has only loopback, so there is no adapter address to
  // use.
  const std::string ids = test_alert_ids("");
  if (ids.empty() && !HasFailure()) GTEST_SKIP() << "no user and network namespaces here";
  char expected[32];
  // The expected id is made with the server's own function, so this checks which source is chosen,
  // not how the text becomes a number.
  std::snprintf(expected, sizeof(expected), "Machine_ID=%08X;",
                alerts::machine_id_from_text(read_text("/etc/machine-id")));
  EXPECT_EQ(ids, std::string(expected) + expected + expected);
}

}  // namespace
}  // namespace vr::e2e
