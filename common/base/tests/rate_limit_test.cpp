// Log lines about peers: one per sender and period, the held-back count handed
// to the next line, and a table that stays bounded under many senders.
#include "common/base/rate_limit.h"

#include <gtest/gtest.h>

namespace vr {
namespace {

using std::chrono::seconds;

TEST(SecurityRateLimit, OneLinePerSenderAndPeriod) {
  PerSenderRateLimit limit(seconds(60), 4);
  const auto t0 = PerSenderRateLimit::Clock::time_point{} + seconds(1000);
  struct Step {
    uint32_t sender;
    int at;          // seconds after t0
    bool allowed;
    uint64_t held;   // reported with an allowed line
  };
  const Step steps[] = {
      {1, 0, true, 0},   {1, 1, false, 0}, {1, 59, false, 0}, {2, 59, true, 0},
      {1, 60, true, 2},  {1, 61, false, 0}, {2, 60, false, 0},
      // The table holds 4 senders: 3, 4 fill it; 5 and 6 share one line per period.
      {3, 61, true, 0},  {4, 61, true, 0},  {5, 61, true, 0}, {6, 62, false, 0}, {5, 63, false, 0},
      // A minute on, the old entries make room again.
      {6, 200, true, 0},
  };
  for (const Step& s : steps) {
    uint64_t held = 99;
    const bool allowed = limit.allow(s.sender, t0 + seconds(s.at), &held);
    EXPECT_EQ(allowed, s.allowed) << "sender " << s.sender << " at " << s.at;
    if (allowed) {
      EXPECT_EQ(held, s.held) << "sender " << s.sender << " at " << s.at;
    }
  }
}

}  // namespace
}  // namespace vr
