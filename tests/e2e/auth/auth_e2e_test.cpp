// End to end with a real vragent on 127.124.1.2: its server (the test's own
// qcomm endpoint on 127.124.1.1) asks for the agent's public key (8150 -> 8160)
// and authenticates with challenges encrypted under it (8020); a stranger on
// 127.124.1.9 gets no answer to either; after a restart the old key's challenge
// fails.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "agent/auth/testing/rsa_challenge.h"
#include "common/base/file_util.h"
#include "common/proto/messages.h"
#include "common/proto/rsa_key_records.h"
#include "qcomm/qcomm.h"
#include "qcomm/testing/scripted_peer.h"
#include "tests/e2e/harness/harness.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

constexpr LoopbackBlock kNet{124, 1};
const uint32_t kServer = kNet.host(1);
const uint32_t kAgent = kNet.host(2);
const uint32_t kStranger = kNet.host(9);
constexpr uint32_t kPeerPort = 9150;
constexpr char kTextKey[] = "3c7e0d92ab41-58f6e2c09d7b";

// A qcomm endpoint of the test that keeps the 8160 bodies it receives and
// releases every message unanswered.
class KeyPeer {
 public:
  explicit KeyPeer(uint32_t addr) : peer_(addr, kPeerPort, port_offset()) { peer_.answer_all(std::nullopt); }
  bool ok() const { return peer_.ep() != nullptr; }

  int32_t send(uint32_t id, const std::vector<uint8_t>& data) {
    return QcommSendWait(peer_.ep(), kAgent, 8100, id, static_cast<uint32_t>(data.size()),
                         data.empty() ? nullptr : data.data());
  }
  // The first public key that arrived since the last call, within `limit`.
  std::optional<std::vector<uint8_t>> take_key(Ms limit) {
    if (!peer_.wait_count(proto::kMsgPublicKey, taken_ + 1, limit)) return std::nullopt;
    size_t seen = 0;
    for (auto& m : peer_.messages()) {
      if (m.id != proto::kMsgPublicKey || seen++ < taken_) continue;
      ++taken_;
      return std::move(m.data);
    }
    return std::nullopt;
  }

 private:
  qcomm::testing::ScriptedPeer peer_;
  size_t taken_ = 0;  // keys handed out by take_key
};

class AuthE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    home_ = tmp_.sub("agent");
    root_ = tmp_.sub("root");
    fs::create_directories(home_);
    ASSERT_TRUE(write_file_atomic(home_ + "/vragent.ini", "[LocalData]\nKVTServ\t= " + addr_text(kServer) + "\n"));
    // The key file: only its presence counts.
    ASSERT_TRUE(write_file_atomic(home_ + "/vrauth.key", std::string(64, 'k')));
    const ToolResult id = run_tool(bin_path("vrproduct-sim"),
                                   {"identity", "--root", root_, "--hostname", "AUTH-1", "--machine-id", "e2e-auth-1"});
    ASSERT_EQ(id.exit_code, 0) << id.output;
  }

  void start_agent() {
    agent_ = Process::start({bin_path("vragent"),
                             {"debug"},
                             {{"VR_HOME", home_}, {"VR_MACHINE_ADDR", addr_text(kAgent)}, {"VR_MACHINE_ROOT", root_},
                              {"VR_SYSTEMCTL", ""}},
                             tmp_.path(),
                             tmp_.sub("vragent_" + std::to_string(++runs_) + ".out")});
    ASSERT_TRUE(agent_);
    ASSERT_TRUE(wait_for_port(kAgent, real_port(8100), Ms(15000))) << agent_->output();
  }

  // Asks for the agent's key as `peer`; the 8150 itself is released unanswered.
  std::optional<proto::RsaPublicKey> public_key(KeyPeer& peer) {
    EXPECT_EQ(peer.send(proto::kMsgGetPublicKey, {}), QCOMM_RELEASED_WAIT);
    auto body = peer.take_key(Ms(10000));
    if (!body) return std::nullopt;
    EXPECT_EQ(body->size(), proto::RsaPublicKey::kSize);
    proto::RsaPublicKey key;
    if (!key.decode(*body)) return std::nullopt;
    return key;
  }

  TempDir tmp_{"vr_e2e_auth"};
  std::string home_, root_;
  std::unique_ptr<Process> agent_;
  int runs_ = 0;
};

TEST_F(AuthE2E, TheServerAuthenticatesWithTheAgentsKeyAndAStrangerIsNotAnswered) {
  start_agent();
  KeyPeer server(kServer);
  ASSERT_TRUE(server.ok());
  const auto key = public_key(server);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->bits, 512);
  // A 64-byte modulus, right-aligned in its field.
  EXPECT_EQ(key->modulus[63], 0);
  EXPECT_NE(key->modulus[64], 0);

  const auto good = vr::testing::rsa_challenge(*key, kTextKey, sizeof kTextKey);
  EXPECT_EQ(server.send(proto::kMsgAuthenticateServer, good), 1);

  std::string wrong = kTextKey;
  wrong[5] ^= 1;
  EXPECT_EQ(server.send(proto::kMsgAuthenticateServer, vr::testing::rsa_challenge(*key, wrong.c_str(), wrong.size() + 1)), 0);
  std::vector<uint8_t> long_challenge = good;
  long_challenge.resize(300, 0x33);
  EXPECT_EQ(server.send(proto::kMsgAuthenticateServer, long_challenge), 0);

  // Without the key file even the right challenge fails.
  fs::rename(home_ + "/vrauth.key", home_ + "/vrauth.key.away");
  EXPECT_EQ(server.send(proto::kMsgAuthenticateServer, good), 0);
  fs::rename(home_ + "/vrauth.key.away", home_ + "/vrauth.key");

  // A stranger: neither message is handled (released without an answer, no 8160).
  KeyPeer stranger(kStranger);
  ASSERT_TRUE(stranger.ok());
  EXPECT_EQ(stranger.send(proto::kMsgGetPublicKey, {}), QCOMM_RELEASED_WAIT);
  EXPECT_EQ(stranger.send(proto::kMsgAuthenticateServer, good), QCOMM_RELEASED_WAIT);
  // Both were refused at the receive, before any handler: no key can follow.
  EXPECT_TRUE(wait_for_text(home_ + "/vragent.log", "was rejected too.", Ms(5000)));
  EXPECT_FALSE(stranger.take_key(Ms(0)));

  // A new start makes a new pair: the old key's challenge no longer passes.
  EXPECT_EQ(agent_->stop(Ms(15000)), 0) << agent_->output();
  start_agent();
  EXPECT_EQ(server.send(proto::kMsgAuthenticateServer, good), 0);
  const auto fresh = public_key(server);
  ASSERT_TRUE(fresh);
  EXPECT_NE(0, std::memcmp(fresh->modulus, key->modulus, sizeof key->modulus));
  EXPECT_EQ(server.send(proto::kMsgAuthenticateServer, vr::testing::rsa_challenge(*fresh, kTextKey, sizeof kTextKey)), 1);
  EXPECT_EQ(agent_->stop(Ms(15000)), 0) << agent_->output();
}

}  // namespace
}  // namespace vr::e2e
