// A stranger guesses the console password of a live network (the server, its
// machine's agent, the console's machine with its agent and vrconsole-cli, on
// 127.200.3.x): after a few wrong passwords its address is locked out, so even
// the right password is refused, while the console logs in from its own
// address at once; thousands of tries cost the server's log one line, and the
// count of the rest is written at the stop. Once its lock-out is over the
// stranger's password is compared again. The console's group names and
// descriptions with line breaks and terminal escapes are kept without them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/crypto/des_cbc.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "qcomm/qcomm.h"
#include "tests/e2e/harness/cli_scenario.h"
#include "tests/e2e/harness/harness.h"

namespace vr::e2e {
namespace {

const LoopbackBlock kNet{200, 3};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kStranger = kNet.host(9);
constexpr uint32_t kStrangerPort = 9400;
// The stranger's first lock-out; each next one doubles.
constexpr Ms kFirstLock{2000};
constexpr int kGuesses = 2000;

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class StrangerGuardLoginE2E : public CliConsoleScenario {
 protected:
  StrangerGuardLoginE2E()
      : CliConsoleScenario("vr_e2e_stranger_login", kServer, kConsole,
                           {{"VR_TEST_LOGIN_LOCK_MS", std::to_string(kFirstLock.count())}}) {}
  void SetUp() override {
    CliConsoleScenario::SetUp();
    if (HasFatalFailure()) return;
    stranger_ = QcommOpenOn(kStranger, kStrangerPort, port_offset());
    ASSERT_NE(stranger_, nullptr);
  }
  void TearDown() override {
    if (stranger_ != nullptr) (void)QcommClose(stranger_);
  }

  // A login from the stranger's own endpoint; the server's answer.
  int32_t stranger_login(std::string_view password) {
    const auto block = crypto::EncryptPassword(password);
    return QcommSend(stranger_, kServer, proto::kServerPort, proto::kMsgConsoleLogin,
                     static_cast<uint32_t>(block.size()), block.data());
  }
  std::string server_log() const { return read_text(server_home_ + "/vrserver.log"); }

  QcommHandle stranger_ = nullptr;
};

TEST_F(StrangerGuardLoginE2E, AGuesserIsLockedOutWhileTheConsoleLogsInAndTheLogStaysSmall) {
  const std::string stranger = addr_text(kStranger);
  const size_t log_before = server_log().size();
  // A few wrong passwords lock the address out: then even the right one is refused.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(stranger_login("guess" + std::to_string(i)), 9092) << i;
  EXPECT_EQ(stranger_login(""), 9092) << "the right password from a locked-out address";
  // The stranger keeps guessing, as fast as the server answers.
  for (int i = 0; i < kGuesses; ++i) ASSERT_EQ(stranger_login("more" + std::to_string(i)), 9092) << i;
  const std::string log_after_guessing = server_log();

  // The console, on its own address, logs in at once with the right password.
  const ToolResult login = cli({"login"});
  ASSERT_EQ(login.exit_code, 0) << login.output;

  // One line about the stranger's tries: a few hundred bytes for them all,
  // where a line per try would be some 160 KB.
  EXPECT_EQ(count_of(log_after_guessing, "from " + stranger + " refused"), 1u) << log_after_guessing;
  EXPECT_LT(log_after_guessing.size() - log_before, 1024u) << log_after_guessing.substr(log_before);
  EXPECT_NE(log_after_guessing.find("console login from " + stranger + " refused with 9092: wrong password"),
            std::string::npos)
      << log_after_guessing;

  // Its lock-out over (the first, or a doubled one when a try came after it),
  // the stranger's password is compared again: right, but another console is
  // logged in. Tries in a lock-out are not compared and do not lengthen it.
  int32_t answer = 9092;
  ASSERT_TRUE(wait_until([&] { return (answer = stranger_login("")) != 9092; }, 4 * kFirstLock + kClockSlack));
  EXPECT_EQ(answer, 9095);

  // The count of the tries held back (those above and the refused ones of the
  // wait) reaches the log at the stop at the latest.
  EXPECT_EQ(server_->stop(), 0);
  const std::string log = server_log();
  const std::string held = " more refused logins and password changes from " + stranger + " held back";
  const size_t at = log.find(held);
  ASSERT_NE(at, std::string::npos) << log.substr(log_before);
  const size_t number = log.rfind(' ', at - 1) + 1;
  EXPECT_GE(std::stol(log.substr(number, at - number)), kGuesses + 5) << log.substr(at - 40, 200);
}

TEST_F(StrangerGuardLoginE2E, GroupNamesAndDescriptionsAreKeptWithoutLineBreaksOrEscapes) {
  const ToolResult login = cli({"login"});
  ASSERT_EQ(login.exit_code, 0) << login.output;
  // The logged-in console's address adds a group whose texts would forge rows.
  proto::GroupRecord group;
  group.name = "Floor 2\r\nFloor 3";
  group.description = "red \x1b[31malert\x1b[0m\nsecond line";
  const std::vector<uint8_t> record = proto::encode_group(group);
  const std::string added =
      send(kConsole, proto::kMsgAddGroup, {"hex:" + to_hex(record.data(), record.size())});
  ASSERT_GT(std::atoi(added.c_str()), 0) << added;

  // groups.dat keeps them without control bytes, and the console lists one row.
  const std::string dat = read_text(server_home_ + "/groups.dat");
  ASSERT_EQ(dat.size(), proto::GroupRecord::kSize);
  size_t trailing = 0;
  const auto stored = proto::decode_group_file(std::vector<uint8_t>(dat.begin(), dat.end()), &trailing);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "Floor 2??Floor 3");
  EXPECT_EQ(stored[0].description, "red ?[31malert?[0m?second line");
  const ToolResult groups = cli({"groups"});
  ASSERT_EQ(groups.exit_code, 0) << groups.output;
  EXPECT_NE(groups.output.find("name=\"Floor 2??Floor 3\""), std::string::npos) << groups.output;
}

}  // namespace
}  // namespace vr::e2e
