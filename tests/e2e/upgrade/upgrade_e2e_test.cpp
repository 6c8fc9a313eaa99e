// The client upgrade with a server in this process on a clock the test moves,
// and agents' message ports played by "vrpeer listen" on their own addresses:
// an old agent's report brings it the upgrade task, a current one's does not,
// and while one upgrade holds (26 s on the server's clock) no other starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/packed/packed_file.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "qcomm/qcomm.h"
#include "server/core/server.h"
#include "server/upgrade/client_upgrade.h"
#include "tests/e2e/harness/harness.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// 127.117.<101..200>.x, apart from the templates scenario's block.
const LoopbackBlock kNet{117, static_cast<uint8_t>(101 + ::getpid() % 100)};
const uint32_t kServer = kNet.host(1);

constexpr uint32_t kOldVersion = 0x02060000;
constexpr uint32_t kCurrentVersion = 0x02060001;

class UpgradeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    home_ = tmp_.sub("server");
    fs::create_directories(home_);
  }
  void TearDown() override {
    if (server_) server_->ServerStop();
    for (auto& [x, ep] : senders_) (void)QcommClose(ep);
  }

  void plant_upgrade() {
    const std::string folder = home_ + "/UPGRADE26";
    fs::create_directories(folder);
    ASSERT_TRUE(write_file_atomic(folder + "/99998888.tsk",
                                  "[Task]\nName\t= upgrade\n[Dependencies]\n0000\t= setup.bin\n"));
    ASSERT_TRUE(write_file_atomic(folder + "/setup.bin", "new agent"));
  }

  void start_server() {
    server::ServerConfig cfg;
    cfg.env.home = home_;
    cfg.env.machine_addr = kServer;
    cfg.env.port_offset = port_offset();
    cfg.clock = &clock_;
    cfg.join_limit = Ms(3000);
    server_ = std::make_unique<server::Server>(cfg);
    ASSERT_EQ(server_->ServerStart(), server::kStartOk);
  }

  // The agent's port 8100, played by vrpeer.
  std::unique_ptr<Process> listen_agent(uint8_t x) {
    auto p = Process::start({bin_path("vrpeer"), {"listen", "8100"}, {{"VR_MACHINE_ADDR", addr_text(kNet.host(x))}},
                             tmp_.path(), tmp_.sub("agent" + std::to_string(x) + ".out")});
    EXPECT_TRUE(p);
    EXPECT_TRUE(wait_for_text(p->output_path(), "listening", Ms(10000))) << p->output();
    return p;
  }

  // A status report (108040) of machine `x` with that agent version; the server's answer.
  int32_t report(uint8_t x, uint32_t version, uint32_t machine_id) {
    QcommHandle& ep = senders_[x];
    if (ep == nullptr) ep = QcommOpenOn(kNet.host(x), 8101, port_offset());
    if (ep == nullptr) return -1000;
    proto::InformRecord inform;
    inform.kind = 518;
    inform.machine.name = "AGENT-" + std::to_string(x);
    inform.machine.machine_id = machine_id;
    inform.machine.agent_version = version;
    const auto data = proto::encode_inform(inform);
    return QcommSend(ep, kServer, proto::kServerPort, proto::kMsgClientUp, static_cast<uint32_t>(data.size()),
                     data.data());
  }

  std::vector<proto::TaskExec> upgrades(const Process& agent) const {
    std::vector<proto::TaskExec> out;
    for (const auto& bytes : peer_messages(agent.output(), proto::kMsgTaskExec)) {
      proto::TaskExec m;
      if (proto::decode_task_exec(bytes, &m)) out.push_back(m);
    }
    return out;
  }

  // Moves the server's clock past the hold and waits until the upgrade ended.
  bool end_hold() {
    clock_.advance_ms(26000);
    return wait_until([&] { return !server_->upgrade().under_way(); }, Ms(5000));
  }

  TempDir tmp_{"vr_e2e_upgrade"};
  std::string home_;
  FakeClock clock_;
  std::unique_ptr<server::Server> server_;
  std::map<uint8_t, QcommHandle> senders_;  // the machines' own endpoints that report
};

TEST_F(UpgradeE2E, OldAgentsGetTheUpgradeOneAtATime) {
  ASSERT_NO_FATAL_FAILURE(plant_upgrade());
  ASSERT_NO_FATAL_FAILURE(start_server());
  auto current = listen_agent(10);
  auto old_a = listen_agent(11);
  auto old_b = listen_agent(12);

  ASSERT_EQ(report(10, kCurrentVersion, 0x10), 1);
  EXPECT_FALSE(server_->upgrade().under_way());

  ASSERT_EQ(report(11, kOldVersion, 0x11), 1);
  EXPECT_TRUE(server_->upgrade().under_way());
  ASSERT_TRUE(wait_until([&] { return !upgrades(*old_a).empty(); }, Ms(10000))) << old_a->output();
  const proto::TaskExec got = upgrades(*old_a).front();
  EXPECT_EQ(got.task_id, 0x99998888u);
  EXPECT_EQ(got.machine_ipv4, kNet.host(11));
  EXPECT_EQ(got.package_path, home_ + "/UPGRADE26/99998888.xip");
  std::vector<PackedMemberInfo> members;
  ASSERT_EQ(PackageList(got.package_path, &members), 1);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].header.name, "99998888.tsk");
  EXPECT_EQ(members[1].header.name, "setup.bin");

  // A second old agent within the 26 s: nothing, not even once the hold ends.
  ASSERT_EQ(report(12, kOldVersion, 0x12), 1);
  ASSERT_TRUE(end_hold());
  EXPECT_TRUE(upgrades(*old_b).empty()) << old_b->output();
  EXPECT_TRUE(upgrades(*current).empty()) << current->output();
  EXPECT_EQ(upgrades(*old_a).size(), 1u);

  // Its next report, after the hold, brings it the upgrade.
  ASSERT_EQ(report(12, kOldVersion, 0x12), 1);
  EXPECT_TRUE(wait_until([&] { return !upgrades(*old_b).empty(); }, Ms(10000))) << old_b->output();
  ASSERT_TRUE(end_hold());
}

TEST_F(UpgradeE2E, NothingIsSentWithoutAPackageOrAnAddress) {
  struct Case {
    const char* what;
    bool package;
    uint32_t machine_id;  // 0: the register holds no address under that id
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"no upgrade folder", false, 0x21, "cannot be packed"},
      {"no address", true, 0, "has no known address"},
  };
  auto agent = listen_agent(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.package) {
      ASSERT_NO_FATAL_FAILURE(plant_upgrade());
    }
    if (!server_) {
      ASSERT_NO_FATAL_FAILURE(start_server());
    }
    ASSERT_EQ(report(20, kOldVersion, c.machine_id), 1);
    EXPECT_TRUE(wait_for_text(home_ + "/vrserver.log", c.logged, Ms(5000)));
    ASSERT_TRUE(end_hold());
    EXPECT_TRUE(upgrades(*agent).empty()) << agent->output();
  }
}

}  // namespace
}  // namespace vr::e2e
