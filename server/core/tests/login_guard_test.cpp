// Password guessing: the login guard's lock-outs on a fake clock (longer each
// time, up to the longest; a right password clears; quiet addresses are
// forgotten; a bounded table whose newcomers share one entry). The server's
// login behind it is tested with the dispatcher.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/base/clock.h"
#include "server/core/login_guard.h"

namespace vr::server {
namespace {

constexpr uint32_t kA = 0x7F000101, kB = 0x7F000102;

LoginGuardSettings short_settings() {
  LoginGuardSettings s;
  s.free_failures = 3;
  s.first_lock_ms = 100;
  s.max_lock_ms = 400;
  s.forget_ms = 10000;
  s.max_addresses = 8;
  return s;
}

TEST(StrangerGuardLoginGuard, WrongPasswordsLockAnAddressOutLongerEachTimeUpToTheLongest) {
  enum Op { kWrong, kRight, kLook };
  struct Step {
    const char* what;
    uint64_t advance_ms;  // before the step
    uint32_t sender;
    Op op;               // kWrong / kRight: a password the caller compared (only when may_try)
    bool may_try;        // what may_try says before the step's password
    uint32_t failures;   // where the sender stands afterwards
    uint64_t locked_ms;
  };
  const std::vector<Step> steps = {
      {"first wrong password", 0, kA, kWrong, true, 1, 0},
      {"second", 0, kA, kWrong, true, 2, 0},
      {"third: the first lock-out", 0, kA, kWrong, true, 3, 100},
      {"locked: not compared", 40, kA, kLook, false, 3, 60},
      {"another address is untouched", 0, kB, kRight, true, 0, 0},
      {"another address may fail on its own", 0, kB, kWrong, true, 1, 0},
      {"still locked just before the end", 59, kA, kLook, false, 3, 1},
      {"the lock-out is over", 1, kA, kLook, true, 3, 0},
      {"a wrong one after it locks twice as long", 0, kA, kWrong, true, 4, 200},
      {"then four times", 200, kA, kWrong, true, 5, 400},
      {"no longer than the longest", 400, kA, kWrong, true, 6, 400},
      {"a right password once unlocked clears the count", 400, kA, kRight, true, 0, 0},
      {"counting starts again from one", 0, kA, kWrong, true, 1, 0},
      {"a quiet address is forgotten", 10000, kA, kWrong, true, 1, 0},
  };
  FakeClock clock;
  LoginGuard guard(clock, short_settings());
  for (const Step& s : steps) {
    clock.advance_ms(s.advance_ms);
    EXPECT_EQ(guard.may_try(s.sender), s.may_try) << s.what;
    if (s.op != kLook && s.may_try) (void)guard.record(s.sender, s.op == kRight);
    const auto st = guard.state(s.sender);
    EXPECT_EQ(st ? st->failures : 0u, s.failures) << s.what;
    EXPECT_EQ(st ? st->locked_ms : 0u, s.locked_ms) << s.what;
  }
}

TEST(StrangerGuardLoginGuard, ATableOfAddressesStaysBoundedAndItsNewcomersShareOneEntry) {
  FakeClock clock;
  LoginGuardSettings settings = short_settings();
  settings.max_addresses = 4;
  LoginGuard guard(clock, settings);
  // A stranger with many addresses fills the table, each address locked out.
  for (uint32_t a = 1; a <= 4; ++a) {
    for (int i = 0; i < 3; ++i) (void)guard.record(a, false);
    EXPECT_FALSE(guard.may_try(a)) << a;
  }
  // Its further addresses share one entry: three wrong passwords in all lock every newcomer out.
  for (uint32_t a = 100; a < 103; ++a) {
    EXPECT_TRUE(guard.may_try(a)) << a;
    (void)guard.record(a, false);
  }
  for (uint32_t a = 103; a < 10000; a += 97) EXPECT_FALSE(guard.may_try(a)) << a;
  EXPECT_EQ(guard.addresses(), 4u);
  // Once the addresses are forgotten they make room for a new one of its own.
  clock.advance_ms(settings.forget_ms + settings.max_lock_ms);
  EXPECT_TRUE(guard.may_try(20000));
  EXPECT_EQ(guard.record(20000, false).failures, 1u);
  EXPECT_EQ(guard.addresses(), 1u);
  EXPECT_TRUE(guard.may_try(30000));
}

}  // namespace
}  // namespace vr::server
