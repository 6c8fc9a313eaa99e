// The dispatcher's login and password change against a password guesser.
#include <gtest/gtest.h>

#include "server/core/tests/dispatcher_fixture.h"

namespace vr::server {
namespace {

using testing::ConsoleMode;
using testing::DispatcherTest;
namespace fs = std::filesystem;

// Password guessing against the login and the password change, on the
// server's fake clock: a guesser is locked out while the right password from
// another address logs in at once, and its refusals cost one log line a
// minute, the count of the rest following once the minute has passed.
class StrangerGuardLogin : public DispatcherTest {
 protected:
  void configure(ServerConfig& cfg) override {
    cfg.clock = &clock_;
    cfg.login_guard.free_failures = 5;
    cfg.login_guard.first_lock_ms = 1000;
  }
  void SetUp() override {
    DispatcherTest::SetUp();
    start_console(ConsoleMode::kRelease);
    guesser_ = QcommOpenOn(other_addr_, 8300, 0);
    ASSERT_NE(guesser_, nullptr);
  }
  void TearDown() override {
    if (guesser_ != nullptr) (void)QcommClose(guesser_);
    DispatcherTest::TearDown();
  }
  int32_t login_with(QcommHandle ep, std::string_view password) {
    const auto block = crypto::EncryptPassword(password);
    return send_from(ep, proto::kMsgConsoleLogin, block);
  }
  int32_t change(QcommHandle ep, std::string_view current, std::string_view next) {
    const auto a = crypto::EncryptPassword(current), b = crypto::EncryptPassword(next);
    std::vector<uint8_t> data(a.begin(), a.end());
    data.insert(data.end(), b.begin(), b.end());
    return send_from(ep, proto::kMsgChangePassword, data);
  }
  // Waits (on the real clock, with a deadline) until the log holds `needle`.
  bool wait_for_line(const std::string& needle) const {
    return vr::testing::wait_until([&] { return log_count(needle) > 0; }, std::chrono::seconds(10));
  }

  FakeClock clock_;
  QcommHandle guesser_ = nullptr;
};

TEST_F(StrangerGuardLogin, AGuesserIsLockedOutWhileTheRightPasswordFromAnotherAddressLogsInAtOnce) {
  const std::string guesser = format_ipv4(other_addr_);
  // Five wrong passwords are compared; from then on even the right one is not.
  constexpr int kTries = 2000;
  for (int i = 0; i < kTries; ++i) ASSERT_EQ(login_with(guesser_, "guess" + std::to_string(i)), 9092) << i;
  EXPECT_EQ(login_with(guesser_, ""), 9092) << "the right password while locked out";
  EXPECT_EQ(change(guesser_, "", "mine"), 9092) << "a password change while locked out";
  EXPECT_EQ(server_->session().registered(), 0u);
  // The right password from another address: in at once.
  EXPECT_EQ(login_with(console_, ""), 1);
  EXPECT_EQ(server_->session().registered(), console_addr_);

  // One line for all those tries, which says how the guesser stands.
  EXPECT_EQ(log_count("from " + guesser + " refused"), 1u) << log_text();
  EXPECT_EQ(log_count("console login from " + guesser +
                       " refused with 9092: wrong password (1 wrong password in a row)"),
            1u)
      << log_text();

  // Once its minute is over, the count of the rest follows, without another try.
  clock_.advance_ms(60000);
  const std::string held = std::to_string(kTries + 1) + " more refused logins and password changes from " + guesser +
                           " held back since the last line";
  ASSERT_TRUE(wait_for_line(held)) << log_text();
  EXPECT_EQ(log_count("from " + guesser + " refused"), 1u) << log_text();
  EXPECT_NE(log_text().find(held + " (5 wrong passwords in a row)"), std::string::npos) << log_text();

  // Its lock-out over, the guesser's right password is compared again: it is
  // refused only because another console is logged in.
  EXPECT_EQ(login_with(guesser_, ""), 9095);
}

TEST_F(StrangerGuardLogin, APasswordChangeIsGuardedAsTheLoginIs) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(change(guesser_, "guess" + std::to_string(i), "mine"), 9092) << i;
  EXPECT_EQ(login_with(guesser_, ""), 9092) << "the login shares the lock-out";
  EXPECT_EQ(change(guesser_, "", "mine"), 9092);
  EXPECT_EQ(log_count("password change from " + format_ipv4(other_addr_) + " refused with 9092"), 1u)
      << log_text();
  // Another address changes the password at once.
  EXPECT_EQ(change(console_, "", "n3w"), 1);
  clock_.advance_ms(1000);
  EXPECT_EQ(change(guesser_, "", "mine"), 9092) << "compared again: the old password is no longer right";
  EXPECT_EQ(login_with(guesser_, "n3w"), 9092) << "locked out again, for twice as long";
  clock_.advance_ms(2000);
  EXPECT_EQ(login_with(guesser_, "n3w"), 9095) << "compared again: right, but another console is logged in";
}

}  // namespace
}  // namespace vr::server
