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

}  // namespace
