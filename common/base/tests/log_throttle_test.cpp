// Repeated log lines: one per key and interval, the rest counted, and a full
// key table that still writes at most one line per interval for newcomers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "common/base/log_throttle.h"

namespace {

struct Step {
  const char* what;
  uint64_t advance_ms;  // before the call
  uint64_t key;
  bool written;
  uint32_t held_back;  // reported with a written line
};

TEST(SecurityLogThrottle, OneLinePerKeyAndIntervalWithTheCountHeldBack) {
  const std::vector<Step> steps = {
      {"first line of a key", 0, 1, true, 0},
      {"same key at once", 0, 1, false, 0},
      {"same key within the interval", 59999, 1, false, 0},
      {"another key is apart", 0, 2, true, 0},
      {"interval over: written, two held back", 1, 1, true, 2},
      {"just written again", 10, 1, false, 0},
      {"other key after its interval: none held back", 60000, 2, true, 0},
  };
  vr::FakeClock clock;
  vr::LogThrottle throttle(clock, 60000, 16);
  for (const Step& s : steps) {
    clock.advance_ms(s.advance_ms);
    uint32_t held = 99;
    EXPECT_EQ(throttle.allow(s.key, &held), s.written) << s.what;
    EXPECT_EQ(held, s.written ? s.held_back : 0u) << s.what;
  }
}

TEST(SecurityLogThrottle, AFullTableDropsExpiredKeysOrSharesOneLineForNewcomers) {
  vr::FakeClock clock;
  vr::LogThrottle throttle(clock, 1000, 3);
  for (uint64_t k = 1; k <= 3; ++k) EXPECT_TRUE(throttle.allow(k)) << k;
  EXPECT_EQ(throttle.keys(), 3u);
  // Table full, nobody expired: the first newcomer writes, the others share its interval.
  EXPECT_TRUE(throttle.allow(100));
  for (uint64_t k = 101; k < 200; ++k) EXPECT_FALSE(throttle.allow(k)) << k;
  EXPECT_EQ(throttle.keys(), 3u);
  // The known keys keep their own intervals meanwhile.
  EXPECT_FALSE(throttle.allow(2));
  // After the interval the expired keys make room for new ones.
  clock.advance_ms(1000);
  uint32_t held = 0;
  EXPECT_TRUE(throttle.allow(500, &held));
  EXPECT_EQ(held, 0u);
  EXPECT_LE(throttle.keys(), 3u);
  EXPECT_FALSE(throttle.allow(500));
}

// Senders as keys: one line per sender and minute, a held-back count handed to
// the next line, and a full table whose newcomers share one line until the old
// entries make room again.
TEST(SecurityLogThrottle, OneLinePerSenderAndMinuteInABoundedTable) {
  struct SenderStep {
    uint64_t sender;
    int at;  // seconds after the start
    bool written;
    uint32_t held_back;  // reported with a written line
  };
  const SenderStep steps[] = {
      {1, 0, true, 0},   {1, 1, false, 0}, {1, 59, false, 0}, {2, 59, true, 0},
      {1, 60, true, 2},  {2, 60, false, 0}, {1, 61, false, 0},
      // The table holds 4 senders: 3, 4 fill it; 5 and 6 share one line per minute.
      {3, 61, true, 0},  {4, 61, true, 0},  {5, 61, true, 0}, {6, 62, false, 0}, {5, 63, false, 0},
      // Minutes on, the old entries make room again.
      {6, 200, true, 0},
  };
  vr::FakeClock clock;
  vr::LogThrottle throttle(clock, 60000, 4);
  int now = 0;
  for (const SenderStep& s : steps) {
    ASSERT_GE(s.at, now) << "the steps go forward in time";
    clock.advance_ms(static_cast<uint64_t>(s.at - now) * 1000);
    now = s.at;
    uint32_t held = 99;
    EXPECT_EQ(throttle.allow(s.sender, &held), s.written) << "sender " << s.sender << " at " << s.at;
    if (s.written) {
      EXPECT_EQ(held, s.held_back) << "sender " << s.sender << " at " << s.at;
    }
  }
}

// Without a clock of its own the throttle keeps the system's.
TEST(SecurityLogThrottle, TheSystemClockWhenNoneIsGiven) {
  vr::LogThrottle throttle(60000, 4);
  EXPECT_TRUE(throttle.allow(7));
  EXPECT_FALSE(throttle.allow(7));
}

}  // namespace
