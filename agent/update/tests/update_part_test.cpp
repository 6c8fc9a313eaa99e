// The update part inside a real Agent object, with the product service and the
// server played by this test on 127.122.250.x: the answers and relays of the
// handler table, and payloads refused for their length or their name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "agent/core/agent.h"
#include "agent/update/update_part.h"
#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/base/testing/wait_until.h"
#include "common/ini/ini_tree.h"
#include "common/proto/payloads.h"
#include "common/registry/service_states.h"
#include "qcomm/testing/scripted_peer.h"

namespace vr::agent::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kOffset = 22000;
constexpr uint32_t kServer = 0x7F7AFA01;  // 127.122.250.1
constexpr uint32_t kAgentAddr = 0x7F7AFA02;

using Peer = qcomm::testing::ScriptedPeer;
using qcomm::testing::Received;

class UpdatePartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path().string() + "/vr_update_part_" + std::to_string(::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/agent");
    fs::create_directories(dir_ + "/root");
    ini_ = dir_ + "/root/update.ini";
    ASSERT_TRUE(write_file_atomic(ini_, std::string("[Settings]\nAutomaticUpdate=0\nHours=4\n")));
    ASSERT_TRUE(write_file_atomic(dir_ + "/agent/vragent.ini",
                                  std::string("[LocalData]\nKVTServ\t= 127.122.250.1\nID\t= 00C0FFEE\n")));
    AgentConfig config;
    config.env.home = dir_ + "/agent";
    config.env.machine_addr = kAgentAddr;
    config.env.machine_root = dir_ + "/root";
    config.env.port_offset = kOffset;
    config.computer_name = [] { return std::string("UPDHOST"); };
    config.os_name = [] { return std::string("Test OS"); };
    agent_ = std::make_unique<Agent>(config);
    (void)install_update_part(*agent_);
    ASSERT_EQ(agent_->AgentStart(), kAgentStarted);
  }
  void TearDown() override {
    if (agent_) {
      EXPECT_EQ(agent_->AgentStop(), 1);
    }
    agent_.reset();
    fs::remove_all(dir_);
  }
  // From the server's endpoint to the agent's address; from the service's (on
  // the agent's machine) to 127.0.0.1, as the programs of that machine send.
  int32_t send(QcommHandle from, uint32_t id, const std::vector<uint8_t>& data) {
    const uint32_t to = from == service_.ep() ? kLoopback : kAgentAddr;
    return QcommSend(from, to, 8100, id, static_cast<uint32_t>(data.size()), data.empty() ? nullptr : data.data());
  }
  std::string log() const { return read_text_file(dir_ + "/agent/vragent.log").value_or(""); }

  std::string dir_, ini_;
  Peer server_{kServer, 8200, kOffset};
  Peer local_server_{kAgentAddr, 8200, kOffset};  // the server of the agent's own machine
  // The product service: answers every path request with the update ini.
  Peer service_{kAgentAddr, 6826, kOffset, [this](Peer& p, const Received& r) {
                  if (r.id != 50001) return;
                  const auto path = proto::encode_path(ini_);
                  (void)QcommSend(p.ep(), kLoopback, 8100, 50001, static_cast<uint32_t>(path.size()), path.data());
                }};
  std::unique_ptr<Agent> agent_;
};

TEST_F(UpdatePartTest, AnswersAndRelaysOfTheHandlerTable) {
  ASSERT_NE(server_.ep(), nullptr);
  ASSERT_NE(service_.ep(), nullptr);
  // 31001 is answered with the length of its data.
  EXPECT_EQ(send(server_.ep(), 31001, {1, 2, 3, 4, 5}), 5);
  // 50000 and 50004 go to the service unchanged, 50006 and 50003 to the server.
  EXPECT_EQ(send(server_.ep(), 50000, {9, 8, 7}), 1);
  EXPECT_EQ(send(server_.ep(), 50004, {}), 1);
  EXPECT_EQ(send(service_.ep(), 50006, {'u', 'p', 0}), 1);
  EXPECT_EQ(send(service_.ep(), 50003, {'s', 0}), 1);
  auto fwd = service_.wait_for(50000, 5s);
  ASSERT_TRUE(fwd);
  EXPECT_EQ(fwd->data, (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_TRUE(service_.wait_for(50004, 5s));
  auto up = server_.wait_for(50006, 5s);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->data, (std::vector<uint8_t>{'u', 'p', 0}));
  EXPECT_TRUE(server_.wait_for(50003, 5s));

  // 30004: AutomaticUpdate from the first word, then the service reloads.
  EXPECT_EQ(send(server_.ep(), 30004, proto::encode_u32(1)), -12);
  ASSERT_TRUE(service_.wait_for(50101, 10s));
  auto ini = IniTreeDb::Load(ini_);
  ASSERT_TRUE(ini);
  int32_t automatic = -1;
  EXPECT_EQ(ini->GetValue("Settings", "AutomaticUpdate", automatic), 1);
  EXPECT_EQ(automatic, 1);

  // 30001: the path goes to the server of this machine as 30002.
  EXPECT_EQ(send(server_.ep(), 30001, {}), -12);
  auto ready = local_server_.wait_for(30002, 10s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->sender, kLoopback);
  EXPECT_EQ(ready->data, proto::encode_path(ini_));
  EXPECT_NE(log().find("_cDIDoroIniPath = " + ini_ + "."), std::string::npos) << log();
}

TEST_F(UpdatePartTest, PayloadsRefusedForTheirLengthOrName) {
  const std::string before = read_text_file(ini_).value_or("");
  // 30004 longer than its 2048 bytes, or shorter than its word.
  std::vector<uint8_t> big(2049, 0);
  big[0] = 1;
  EXPECT_EQ(send(server_.ep(), 30004, big), -12);
  EXPECT_EQ(send(server_.ep(), 30004, {1, 0}), -12);
  // 30003 whose file part is not a plain name, or whose path is too long.
  for (const std::string& path : {std::string("C:\\settings\\"), std::string("/tmp/.."), std::string(300, 'a')}) {
    EXPECT_EQ(send(server_.ep(), 30003, proto::encode_path(path)), -12) << path;
  }
  // A path answer that no request waits for, or that does not come from this
  // machine's service, is not taken.
  EXPECT_EQ(send(service_.ep(), 50001, proto::encode_path("/late.ini")), 0);
  EXPECT_EQ(send(server_.ep(), 50001, proto::encode_path("/elsewhere.ini")), 0);
  const std::string text = log();
  size_t refused = 0;
  for (size_t at = 0; (at = text.find("automatic update setting with", at)) != std::string::npos; ++at) ++refused;
  EXPECT_EQ(refused, 2u) << text;
  refused = 0;
  for (size_t at = 0; (at = text.find("update settings path refused", at)) != std::string::npos; ++at) ++refused;
  EXPECT_EQ(refused, 3u) << text;
  EXPECT_EQ(local_server_.count(30002), 0u);
  EXPECT_EQ(service_.count(50001), 0u);  // no work was started
  EXPECT_EQ(service_.count(50101), 0u);
  EXPECT_EQ(read_text_file(ini_).value_or(""), before);
}

// 31001: the status program of products.dat is started with "/qcomm" unless its
// service is installed; either way it gets 31001 {machine id} on its port.
TEST_F(UpdatePartTest, StatusProgramStartedOnlyWithoutItsService) {
  const std::string marker = dir_ + "/started";
  const std::string program = dir_ + "/status.sh";
  ASSERT_TRUE(write_file_atomic(program, "#!/bin/sh\necho \"$@\" >> \"" + marker + "\"\n"));
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(write_file_atomic(dir_ + "/agent/products.dat",
                                "[Root]\nName\t= InstalledProducts\n\n[AvstatsServer]\nServicename\t= AvSvc\n"
                                "Image\t= " + program + "\nqCommID\t= 6900\n"));
  EXPECT_EQ(send(service_.ep(), 401, {}), -12);  // products.dat read again
  Peer status(kAgentAddr, 6900, kOffset);
  ASSERT_NE(status.ep(), nullptr);

  ServiceStateStore services(dir_ + "/root");
  ASSERT_TRUE(services.set("AvSvc", ServiceState{kServiceAutoStart, kServiceRunning}));
  EXPECT_EQ(send(server_.ep(), 31001, {}), 0);
  auto asked = status.wait_for(31001, 60s);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->data, proto::encode_u32(0x00C0FFEE));
  EXPECT_EQ(asked->sender, kLoopback);
  EXPECT_FALSE(fs::exists(marker)) << "not started while its service is installed";

  ASSERT_TRUE(services.remove("AvSvc"));
  EXPECT_EQ(send(server_.ep(), 31001, {}), 0);
  // The limits only bound a hang: each loop ends as soon as what it waits for
  // is there.
  EXPECT_TRUE(status.wait_count(31001, 2, 60s));
  EXPECT_EQ(status.count(31001), 2u);
  // The program's shell creates the file before it writes the line: wait for
  // the whole line, not for the file.
  std::string started;
  EXPECT_TRUE(vr::testing::wait_until(
      [&] {
        started = read_text_file(marker).value_or("");
        return !started.empty() && started.back() == '\n';
      },
      60s));
  // Started once, with the one argument and no shell in between.
  EXPECT_EQ(started, "/qcomm\n");
}

}  // namespace
}  // namespace vr::agent::update
