// The authentication part inside a real Agent object, on 127.130.1.x: a sender
// that asks for the public key (8150) and holds the 8160 unanswered never holds
// up the agent's receive loop, and a flood of key requests starts only a few
// sends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/auth/auth_part.h"
#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/proto/rsa_key_records.h"
#include "qcomm/testing/scripted_peer.h"

namespace vr::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kOffset = 23000;
constexpr uint32_t kServer = 0x7F820101;  // 127.130.1.1
constexpr uint32_t kAgentAddr = 0x7F820102;
constexpr uint32_t kAskerPort = 8300;  // not the server's port: its reports go elsewhere

// The asker's endpoint: holds every 8160 it receives, neither answered nor
// released, until release_all().
class HoldingPeer {
 public:
  HoldingPeer(uint32_t addr, uint32_t port) : peer_(addr, port, kOffset) {
    peer_.set_script([this](const qcomm::testing::Received& m) {
      if (m.id == proto::kMsgPublicKey) {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return released_; });
      }
      return std::optional<int32_t>();
    });
  }
  ~HoldingPeer() {
    release_all();
    peer_.stop();
  }
  QcommHandle ep() const { return peer_.ep(); }
  // Waits until `n` messages are held or were received.
  bool wait_for(size_t n, std::chrono::milliseconds limit) { return peer_.wait_count(proto::kMsgPublicKey, n, limit); }
  void release_all() {
    std::lock_guard l(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::vector<uint8_t>> bodies() {
    std::vector<std::vector<uint8_t>> out;
    for (auto& m : peer_.messages()) {
      if (m.id == proto::kMsgPublicKey) out.push_back(std::move(m.data));
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;  // guarded by mu_
  qcomm::testing::ScriptedPeer peer_;  // last: its loop stops before the state above goes
};

class AuthPartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path().string() + "/vr_auth_part_" + std::to_string(::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/agent");
    fs::create_directories(dir_ + "/root/etc");
    ASSERT_TRUE(write_file_atomic(dir_ + "/root/etc/machine-id", std::string_view("auth-part-test\n")));
    ASSERT_TRUE(write_file_atomic(dir_ + "/agent/vragent.ini",
                                  "[LocalData]\nKVTServ\t= " + format_ipv4(kServer) + "\nID\t= 00C0FFEE\n"));
    AgentConfig config;
    config.env.home = dir_ + "/agent";
    config.env.machine_addr = kAgentAddr;
    config.env.machine_root = dir_ + "/root";
    config.env.port_offset = kOffset;
    config.computer_name = [] { return std::string("AUTHHOST"); };
    config.os_name = [] { return std::string("Test OS"); };
    agent_ = std::make_unique<Agent>(config);
    auth_ = install_auth_part(*agent_);
  }
  void TearDown() override {
    agent_.reset();
    auth_.reset();
    fs::remove_all(dir_);
  }
  size_t count_in_log(const std::string& needle) const {
    const std::string l = read_text_file(dir_ + "/agent/vragent.log").value_or("");
    size_t n = 0;
    for (size_t at = l.find(needle); at != std::string::npos; at = l.find(needle, at + 1)) ++n;
    return n;
  }

  std::string dir_;
  std::unique_ptr<Agent> agent_;
  std::unique_ptr<ServerAuth> auth_;
};

TEST_F(AuthPartTest, AnAskerThatHoldsTheKeyNeverStallsTheReceiveLoop) {
  HoldingPeer asker(kServer, kAskerPort);
  ASSERT_NE(asker.ep(), nullptr);
  ASSERT_EQ(agent_->AgentStart(), kAgentStarted);
  // The agent would wait for the 8160 reply without end: only a receive loop
  // that does not wait for it can answer the check below.
  ASSERT_EQ(QcommSetTimeout(agent_->endpoint(), 1, 0), 0);
  // Every send of this test is bounded by a limit that only catches a hang.
  ASSERT_EQ(QcommSetTimeout(asker.ep(), 1, 60000), 0);
  auto send = [&](uint32_t id, const std::vector<uint8_t>& data) {
    return QcommSend(asker.ep(), kAgentAddr, 8100, id, static_cast<uint32_t>(data.size()),
                     data.empty() ? nullptr : data.data());
  };

  EXPECT_EQ(send(proto::kMsgGetPublicKey, {}), QCOMM_RELEASED);
  ASSERT_TRUE(asker.wait_for(1, 60s)) << "no 8160";
  // The key's 8160 is held by the asker; the agent still answers.
  EXPECT_EQ(send(proto::kMsgLoopbackCheck, proto::encode_u32(kLoopback)), 1);

  // More requests while it is held: three more sends start, the rest are
  // dropped with a line in the log; the loop goes on answering.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(send(proto::kMsgGetPublicKey, {}), QCOMM_RELEASED) << i;
  EXPECT_EQ(send(proto::kMsgLoopbackCheck, proto::encode_u32(kLoopback)), 1);
  EXPECT_EQ(count_in_log("public key request from [7F820101] dropped"), 2u);

  asker.release_all();
  ASSERT_TRUE(asker.wait_for(4, 60s));
  for (const auto& body : asker.bodies()) {
    proto::RsaPublicKey key;
    ASSERT_TRUE(key.decode(body)) << body.size();
    EXPECT_EQ(key.bits, 512);
    EXPECT_EQ(0, std::memcmp(key.modulus, auth_->public_key().modulus, sizeof key.modulus));
  }
  EXPECT_EQ(agent_->AgentStop(), 1);
  EXPECT_EQ(asker.bodies().size(), 4u) << "no send after the drops";
}

}  // namespace
}  // namespace vr::agent
