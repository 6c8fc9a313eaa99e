// The dispatcher and an agent's products file.
#include <gtest/gtest.h>

#include "server/core/tests/dispatcher_fixture.h"

namespace vr::server {
namespace {

using testing::ConsoleMode;
using testing::DispatcherTest;
namespace fs = std::filesystem;

// A products file (8062) is taken only from the agent that 8061 asked, once per
// request; a stranger's is refused (one log line however often it tries) and
// nothing is fetched from it.
class ClientCommandsProducts : public DispatcherTest {
 protected:
  // The console logged in, and the agent on agent_addr_ whose loop hands each
  // message's sender and id to `on_message`, then releases it unanswered.
  // Declared after what `on_message` uses, the agent goes first.
  void LogInAndOpenAgent(std::unique_ptr<qcomm::testing::ScriptedPeer>* agent,
                         std::function<void(uint32_t, uint32_t)> on_message) {
    start_console(ConsoleMode::kRelease);
    ASSERT_EQ(login(console_), 1);
    *agent = std::make_unique<qcomm::testing::ScriptedPeer>(agent_addr_, proto::kAgentPort, 0);
    ASSERT_NE((*agent)->ep(), nullptr);
    (*agent)->set_script([on_message = std::move(on_message)](const qcomm::testing::Received& m) {
      on_message(m.sender, m.id);
      return std::optional<int32_t>();
    });
  }
};

TEST_F(ClientCommandsProducts, OnlyTheAskedAgentMaySendItsProductsFile) {
  constexpr uint32_t kMachineId = 0x00A6E47;
  std::atomic<int> asked{0};
  std::unique_ptr<qcomm::testing::ScriptedPeer> agent;
  ASSERT_NO_FATAL_FAILURE(LogInAndOpenAgent(&agent, [&](uint32_t from, uint32_t id) {
    if (id == proto::kMsgGetClientProducts && from == server_addr_) ++asked;
  }));
  QcommHandle from_agent = QcommOpenOn(agent_addr_, 9304, 0);
  QcommHandle stranger = QcommOpenOn(other_addr_, 9305, 0);
  ASSERT_NE(from_agent, nullptr);
  ASSERT_NE(stranger, nullptr);
  proto::InformRecord inform;
  inform.machine.name = "PRODUCTS";
  inform.machine.machine_id = kMachineId;
  ASSERT_EQ(send_from(from_agent, proto::kMsgClientRegister, proto::encode_inform(inform)), 1);
  ASSERT_EQ(send_from(from_agent, proto::kMsgClientUp, proto::encode_inform(inform)), 1);
  const std::vector<uint8_t> path = {'/', 'p', '.', 'd', 'a', 't', 0};
  const std::string stranger_line = "products file from " + format_ipv4(other_addr_) + " refused: not asked for it";
  const std::string agent_line = "products file from " + format_ipv4(agent_addr_) + " refused: not asked for it";

  struct Step {
    const char* what;
    QcommHandle from;
    bool ask_first;   // the console asks for the machine's products first
    int32_t status;   // the answer to the 8062
    int replies;      // 8062s the console has had by then
  } steps[] = {
      {"a stranger", stranger, false, proto::kStatusFailed, 0},
      {"the stranger again", stranger, false, proto::kStatusFailed, 0},
      {"the agent, not asked", from_agent, false, proto::kStatusFailed, 0},
      {"the agent, asked", from_agent, true, proto::kStatusOk, 1},
      {"the agent, its request used", from_agent, false, proto::kStatusFailed, 1},
      {"a stranger while the agent is asked", stranger, true, proto::kStatusFailed, 1},
      {"the agent, asked before the stranger tried", from_agent, false, proto::kStatusOk, 2},
  };
  int asks = 0;
  for (const auto& step : steps) {
    if (step.ask_first) {
      ASSERT_EQ(send_from(console_, proto::kMsgGetClientProducts, proto::encode_u32(kMachineId)), 1) << step.what;
      ++asks;
      EXPECT_TRUE(vr::testing::wait_until([&] { return asked.load() >= asks; }, std::chrono::seconds(5)));
      ASSERT_EQ(asked.load(), asks) << step.what;
    }
    EXPECT_EQ(send_from(step.from, proto::kMsgClientProductsReady, path), step.status) << step.what;
    // The file of an accepted notice cannot be fetched here: the console hears
    // of the failure (an empty 8062); a refused one gets nothing.
    if (step.replies > 0) {
      EXPECT_TRUE(wait_until_count(proto::kMsgClientProductsReady, step.replies, std::chrono::milliseconds(10000)))
          << step.what;
    }
    EXPECT_EQ(count_of(proto::kMsgClientProductsReady), step.replies) << step.what;
  }
  // An 8061 for an unknown machine asks nobody.
  EXPECT_EQ(send_from(console_, proto::kMsgGetClientProducts, proto::encode_u32(0x77)), proto::kStatusMachineOffline);
  EXPECT_EQ(send_from(from_agent, proto::kMsgClientProductsReady, path), proto::kStatusFailed);
  EXPECT_EQ(log_count(stranger_line), 1u);
  EXPECT_EQ(log_count(agent_line), 1u);
  (void)QcommClose(stranger);
  (void)QcommClose(from_agent);
}

// The agent answers 8061 only once its 8062 was answered (send and wait from
// its receive loop): the server asks from a worker, so its dispatcher takes the
// 8062 at once instead of both sides waiting for the other until a time-out.
TEST_F(ClientCommandsProducts, AnAgentThatSendsItsFileBeforeAnsweringIsAnsweredAtOnce) {
  constexpr uint32_t kMachineId = 0x00A6E48;
  std::atomic<int32_t> file_status{0};
  const std::vector<uint8_t> path = {'/', 'p', '.', 'd', 'a', 't', 0};
  std::unique_ptr<qcomm::testing::ScriptedPeer> agent_peer;
  ASSERT_NO_FATAL_FAILURE(LogInAndOpenAgent(&agent_peer, [&](uint32_t from, uint32_t id) {
    if (id == proto::kMsgGetClientProducts && from == server_addr_) {
      file_status = send_from(agent_peer->ep(), proto::kMsgClientProductsReady, path);
    }
  }));
  QcommHandle agent = agent_peer->ep();
  // Shorter than the server's own send time-out (10 s): a dispatcher held by
  // its 8061 would leave this 8062 unanswered until then.
  ASSERT_EQ(QcommSetTimeout(agent, 1, 5000), 0);
  proto::InformRecord inform;
  inform.machine.name = "PRODUCTS";
  inform.machine.machine_id = kMachineId;
  ASSERT_EQ(send_from(agent, proto::kMsgClientRegister, proto::encode_inform(inform)), 1);
  ASSERT_EQ(send_from(agent, proto::kMsgClientUp, proto::encode_inform(inform)), 1);
  ASSERT_EQ(send_from(console_, proto::kMsgGetClientProducts, proto::encode_u32(kMachineId)), 1);
  EXPECT_TRUE(vr::testing::wait_until([&] { return file_status.load() != 0; }, std::chrono::seconds(15)));
  EXPECT_EQ(file_status.load(), proto::kStatusOk);
  // The console hears of the file (which cannot be fetched here: an empty 8062).
  EXPECT_TRUE(wait_until_count(proto::kMsgClientProductsReady, 1, std::chrono::milliseconds(15000)));
}

}  // namespace
}  // namespace vr::server
