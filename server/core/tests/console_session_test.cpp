// The login rules of the console session, as a table: who is logged in, who is
// pending and since when, the password, and what the login leads to.
#include "server/core/console_session.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/proto/messages.h"

namespace vr::server {
namespace {

constexpr uint32_t kA = 0x7F090001, kB = 0x7F090002, kC = 0x7F090003;

TEST(ConsoleSession, LoginRules) {
  struct Case {
    const char* what;
    ConsoleSessionState before;  // times relative to the clock's start
    uint32_t sender;
    bool password_ok;
    int64_t advance_s;           // clock moved before the login
    int32_t status;
    uint32_t notify;             // 8105 goes to this console
    uint32_t registered_after;
    uint32_t pending_after;
  } cases[] = {
      {"first console", {0, 0, 0, 0}, kA, true, 0, 1, 0, kA, 0},
      {"wrong password leaves the session", {kA, 0, kB, 0}, kC, false, 0, 9092, 0, kA, kB},
      {"wrong password of the logged-in console", {kA, 0, 0, 0}, kA, false, 0, 9092, 0, kA, 0},
      {"logged-in console again: no takeover", {kA, 0, 0, 0}, kA, true, 5, 1, 0, kA, 0},
      {"second console refused and pending", {kA, 0, 0, 0}, kB, true, 0, 9095, 0, kA, kB},
      {"pending console retries within 10 s: takes over", {kA, 0, kB, 0}, kB, true, 9, 1, kA, kB, 0},
      {"pending console retries at 10 s: refused, pending cleared", {kA, 0, kB, 0}, kB, true, 10, 9095, 0, kA, 0},
      {"third console replaces the pending one", {kA, 0, kB, 0}, kC, true, 1, 9095, 0, kA, kC},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    ConsoleSession session(clock);
    const std::time_t t0 = clock.now();
    // Rebuild the state through the public operations.
    if (c.before.registered != 0) session.register_console(c.before.registered);
    if (c.before.pending != 0) {
      ASSERT_EQ(session.login(c.before.pending, true).status, 9095) << c.what;
    }
    // The file service learns each change of the logged-in console, and only changes.
    std::vector<uint32_t> told;
    session.set_change_listener([&told](uint32_t console) { told.push_back(console); });
    clock.advance_seconds(c.advance_s);
    const LoginDecision d = session.login(c.sender, c.password_ok);
    const std::vector<uint32_t> changed = c.registered_after != c.before.registered
                                              ? std::vector<uint32_t>{c.registered_after}
                                              : std::vector<uint32_t>{};
    EXPECT_EQ(told, changed) << c.what;
    const ConsoleSessionState after = session.state();
    EXPECT_EQ(d.status, c.status) << c.what;
    EXPECT_EQ(d.notify_taken_over, c.notify) << c.what;
    EXPECT_EQ(d.report_pending, c.status == proto::kStatusOk) << c.what;
    EXPECT_EQ(after.registered, c.registered_after) << c.what;
    EXPECT_EQ(after.pending, c.pending_after) << c.what;
    if (c.status == proto::kStatusOk && c.registered_after != c.before.registered) {
      EXPECT_EQ(after.login_time, t0 + c.advance_s) << c.what;
    }
  }
}

TEST(ConsoleSession, RefusedRetryAfterWindowOpensANewWindow) {
  FakeClock clock;
  ConsoleSession session(clock);
  ASSERT_EQ(session.login(kA, true).status, 1);
  ASSERT_EQ(session.login(kB, true).status, 9095);
  clock.advance_seconds(12);
  ASSERT_EQ(session.login(kB, true).status, 9095);  // too late, pending cleared
  ASSERT_EQ(session.login(kB, true).status, 9095);  // a new first attempt
  clock.advance_seconds(3);
  const LoginDecision d = session.login(kB, true);  // within the new window
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.notify_taken_over, kA);
  EXPECT_EQ(session.registered(), kB);
}

TEST(ConsoleSession, LogoffOnlyByTheLoggedInConsole) {
  FakeClock clock;
  ConsoleSession session(clock);
  ASSERT_EQ(session.login(kA, true).status, 1);
  ASSERT_EQ(session.login(kB, true).status, 9095);
  EXPECT_FALSE(session.logoff(kB));
  EXPECT_EQ(session.registered(), kA);
  EXPECT_TRUE(session.logoff(kA));
  const ConsoleSessionState s = session.state();
  EXPECT_EQ(s.registered, 0u);
  EXPECT_EQ(s.pending, 0u);
  EXPECT_EQ(session.login(kB, true).status, 1);
}

// A sign-off and a password change tell the file service too; a sign-off
// from another address changes nothing and tells nothing.
TEST(ConsoleSession, SignOffAndPasswordChangeAreTold) {
  FakeClock clock;
  ConsoleSession session(clock);
  std::vector<uint32_t> told;
  session.set_change_listener([&told](uint32_t console) { told.push_back(console); });
  ASSERT_EQ(session.login(kA, true).status, 1);
  EXPECT_FALSE(session.logoff(kB));
  EXPECT_TRUE(session.logoff(kA));
  session.register_console(kB);
  session.register_console(kB);
  EXPECT_EQ(told, (std::vector<uint32_t>{kA, 0, kB}));
}

}  // namespace
}  // namespace vr::server
