// Repeated log lines: one per key and interval, the rest counted, a full key
// table that still writes at most one line per interval for newcomers, and the
// held-back counts written even when no next line comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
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

// The counts of held-back lines reach the log even when no next line of their
// key comes: a burst that stops, a key a full table drops, and everything at
// the owner's stop.
namespace held_back {

struct Written {
  uint64_t key;
  uint32_t count;
  bool operator==(const Written&) const = default;
};

class Recorder {
 public:
  vr::LogThrottle::HeldBackWriter writer() {
    return [this](uint64_t key, uint32_t count) { lines_.push_back({key, count}); };
  }
  // What was written since the last call.
  std::vector<Written> take() { return std::exchange(lines_, {}); }

 private:
  std::vector<Written> lines_;
};

std::string text(const std::vector<Written>& lines) {
  std::string out;
  for (const Written& w : lines) out += std::to_string(w.key) + "x" + std::to_string(w.count) + " ";
  return out;
}

TEST(StrangerGuardLogThrottle, TheCountOfABurstThatStopsIsWrittenOnceItsIntervalHasPassed) {
  enum Op { kAllow, kFlush, kFlushAll };
  struct Step {
    const char* what;
    uint64_t advance_ms;  // before the step
    Op op;
    uint64_t key;                  // kAllow
    bool allowed;                  // kAllow
    std::vector<Written> written;  // by the writer during the step
    uint64_t due_in;               // after the step: until a count is due
  };
  constexpr uint64_t kNone = vr::LogThrottle::kNothingHeldBack;
  const std::vector<Step> steps = {
      {"a sender's first line", 0, kAllow, 1, true, {}, kNone},
      {"its burst is held back", 0, kAllow, 1, false, {}, 60000},
      {"and counted", 10, kAllow, 1, false, {}, 59990},
      {"a pass within the interval writes nothing", 500, kFlush, 0, false, {}, 59490},
      {"another sender's first line", 0, kAllow, 2, true, {}, 59490},
      {"the first sender's interval is over: its count goes out", 59490, kFlush, 0, false, {{1, 2}}, kNone},
      {"and only once", 0, kFlush, 0, false, {}, kNone},
      {"its next line is a first line again", 0, kAllow, 1, true, {}, kNone},
      {"the other key held nothing: nothing to write for it", 510, kFlush, 0, false, {}, kNone},
      {"held back again", 0, kAllow, 1, false, {}, 59490},
      {"the stop writes every count, due or not", 0, kFlushAll, 0, false, {{1, 1}}, kNone},
      {"after the stop's flush the key starts again", 0, kAllow, 1, true, {}, kNone},
  };
  vr::FakeClock clock;
  Recorder rec;
  vr::LogThrottle throttle(clock, 60000, 16, rec.writer());
  for (const Step& s : steps) {
    clock.advance_ms(s.advance_ms);
    if (s.op == kAllow) {
      EXPECT_EQ(throttle.allow(s.key), s.allowed) << s.what;
    } else {
      throttle.flush_held_back(s.op == kFlushAll);
    }
    const auto written = rec.take();
    EXPECT_EQ(written, s.written) << s.what << ": " << text(written);
    // The countdown thread sleeps until then, not a second at a time.
    EXPECT_EQ(throttle.held_back_due_in(), s.due_in) << s.what;
  }
}

TEST(StrangerGuardLogThrottle, AllowWritesTheDueCountsOfOtherKeysAndOfKeysAFullTableDrops) {
  vr::FakeClock clock;
  Recorder rec;
  vr::LogThrottle throttle(clock, 1000, 2, rec.writer());
  ASSERT_TRUE(throttle.allow(1));
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(throttle.allow(1));
  ASSERT_TRUE(throttle.allow(2));
  ASSERT_FALSE(throttle.allow(2));
  EXPECT_TRUE(rec.take().empty()) << "nothing is due within the interval";

  // The table is full and nobody's interval has passed: newcomers share the overflow entry.
  EXPECT_TRUE(throttle.allow(10));
  for (uint64_t k = 11; k < 16; ++k) EXPECT_FALSE(throttle.allow(k)) << k;
  EXPECT_TRUE(rec.take().empty());

  // A line of a third key after the interval: the keys it drops leave their counts, the overflow's too.
  clock.advance_ms(1000);
  uint32_t held = 99;
  EXPECT_TRUE(throttle.allow(3, &held));
  EXPECT_EQ(held, 0u);
  auto written = rec.take();
  std::sort(written.begin(), written.end(), [](const Written& a, const Written& b) { return a.key < b.key; });
  EXPECT_EQ(written, (std::vector<Written>{{1, 3}, {2, 1}, {vr::LogThrottle::kOverflowKey, 5}})) << text(written);

  // A key's own count goes with its own next line, never twice.
  ASSERT_FALSE(throttle.allow(3));
  clock.advance_ms(1000);
  EXPECT_TRUE(throttle.allow(3, &held));
  EXPECT_EQ(held, 1u);
  EXPECT_TRUE(rec.take().empty());
  throttle.flush_held_back(true);
  EXPECT_TRUE(rec.take().empty());
}

// Without a writer nothing changes: counts go with the key's next line only.
TEST(StrangerGuardLogThrottle, WithoutAWriterTheCountWaitsForTheNextLine) {
  vr::FakeClock clock;
  vr::LogThrottle throttle(clock, 1000, 4);
  ASSERT_TRUE(throttle.allow(1));
  ASSERT_FALSE(throttle.allow(1));
  clock.advance_ms(5000);
  throttle.flush_held_back(true);
  uint32_t held = 0;
  EXPECT_TRUE(throttle.allow(1, &held));
  EXPECT_EQ(held, 1u);
}

}  // namespace held_back
