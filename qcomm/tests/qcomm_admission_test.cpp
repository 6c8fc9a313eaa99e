// Connections that hold a receiver's descriptors without sending messages: one
// peer address holds a bounded share, connections with no message are closed
// after a few seconds, and a frame trickled in byte by byte does not keep its
// connection forever. Other senders are answered all along.
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qcomm/qcomm.h"
#include "qcomm/src/admission.h"
#include "qcomm/src/incoming.h"
#include "qcomm/tests/test_support.h"

namespace vr::qcomm::test {
namespace {

using Clock = std::chrono::steady_clock;

void raise_descriptor_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

int ms_left(Clock::time_point until) {
  return static_cast<int>(std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
}

TEST(QcommAdmission, SilentAndTricklingConnectionsAreBoundedAndClosed) {
  raise_descriptor_limit();
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_cur < 4 * Admission::kPerPeer) GTEST_SKIP() << "descriptor limit " << rl.rlim_cur << " too low";
  const uint32_t A = ip(127, 115, 1, 1), FLOOD = ip(127, 115, 1, 66), SLOW = ip(127, 115, 1, 67);
  const uint32_t B = ip(127, 115, 1, 2);
  QcommHandle a = QcommOpenOn(A, 8100, 0);
  QcommHandle b = QcommOpenOn(B, 8300, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  {
    Loop loop(a, {{1, {Act::answer, 1}}});
    const auto hello = hello_bytes(0x4D4F4351, 1, 0, 8300);

    // A frame trickled in one byte at a time, after a first message that was
    // answered: the connection is closed once the frame is kFrameLimit old.
    RawClient slow(SLOW, A, 8100);
    ASSERT_TRUE(slow.write(hello + message_bytes(0x4D51, 1, 1, 1, {}, 0)));
    ASSERT_EQ(slow.read(12, 3000), reply_bytes(1, 1, 1));
    const auto trickled = message_bytes(0x4D51, 1, 2, 1, std::vector<uint8_t>(4000, 7), 4000);
    const auto slow_start = Clock::now();
    std::atomic<bool> slow_closed{false};
    std::thread trickler([&] {
      for (size_t i = 0; i < trickled.size() && !slow_closed; ++i) {
        if (!slow.write({trickled[i]})) break;
        if (slow.peer_closes_within(400)) slow_closed = true;
      }
    });

    // One address holds at most its share: the connections beyond it are
    // closed at once, while a sender from another address is answered.
    std::vector<std::unique_ptr<RawClient>> held;
    for (uint32_t i = 0; i < Admission::kPerPeer; ++i) {
      held.push_back(std::make_unique<RawClient>(FLOOD, A, 8100));
      ASSERT_TRUE(held.back()->connected()) << i;
      ASSERT_TRUE(held.back()->write(hello)) << i;
    }
    const auto flood_start = Clock::now();
    for (int i = 0; i < 4; ++i) {
      RawClient extra(FLOOD, A, 8100);
      ASSERT_TRUE(extra.connected());
      (void)extra.write(hello);
      EXPECT_TRUE(extra.peer_closes_within(3000)) << "connection " << i << " beyond the share";
    }
    EXPECT_EQ(QcommSend(b, A, 8100, 1, 0, nullptr), 1);

    // No message within kFirstMessageLimit: every one of them is closed (the
    // sweep runs every 2 s).
    const auto closed_by = flood_start + Incoming::kFirstMessageLimit + std::chrono::seconds(4);
    for (uint32_t i = 0; i < held.size(); ++i) {
      ASSERT_TRUE(held[i]->peer_closes_within(ms_left(closed_by))) << "silent connection " << i << " still open";
    }
    EXPECT_GE(Clock::now() - flood_start, Incoming::kFirstMessageLimit - std::chrono::seconds(1));
    held.clear();
    // The address is welcome again.
    QcommHandle flood = QcommOpenOn(FLOOD, 8301, 0);
    ASSERT_NE(flood, nullptr);
    EXPECT_EQ(QcommSend(flood, A, 8100, 1, 0, nullptr), 1);
    QcommClose(flood);

    trickler.join();
    EXPECT_TRUE(slow_closed.load()) << "the trickled frame kept its connection";
    const auto slow_took = Clock::now() - slow_start;
    EXPECT_GE(slow_took, Incoming::kFrameLimit - std::chrono::seconds(1));
    EXPECT_LE(slow_took, Incoming::kFrameLimit + std::chrono::seconds(5));
    EXPECT_EQ(QcommSend(b, A, 8100, 1, 0, nullptr), 1);
  }
  QcommClose(b);
  QcommClose(a);
}

// The reserve is a quarter of a small limit (a receiver under systemd's default
// keeps room for its files), at most kMaxReserve of a middling one, and never
// less than kReserveShare of a large one, so a server's peak stays below 90% of
// its limit.
TEST(QcommAdmission, ReserveIsAQuarterOfTheLimitWithinBounds) {
  struct Case {
    size_t limit, other, reserve_from, budget;
  };
  constexpr size_t kMax = Admission::kMaxReserve;
  for (const Case& c : {Case{100, 10, 36, 26}, Case{1024, 30, 768, 738}, Case{2048, 0, 1536, 1536},
                        Case{3000, 0, 3000 - kMax, 3000 - kMax}, Case{4096, 0, 4096 - 614, 4096 - 614},
                        Case{20000, 100, 17000, 16900}, Case{262144, 500, 262144 - 39321, 262144 - 39321 - 500},
                        Case{40, 50, 0, 0}}) {
    const Admission a = Admission::for_limit(c.limit, c.other);
    EXPECT_EQ(a.reserve_from, c.reserve_from) << c.limit;
    EXPECT_EQ(a.budget, c.budget) << c.limit;
    EXPECT_LE(static_cast<double>(a.reserve_from), 0.9 * static_cast<double>(c.limit)) << c.limit;
    // Connections still closing never take more than a fifth of the reserve.
    EXPECT_EQ(a.ceiling, a.budget + (c.limit - a.reserve_from) / 5) << c.limit;
    if (c.limit >= 4096) {
      EXPECT_LE(static_cast<double>(a.ceiling + c.other), 0.9 * static_cast<double>(c.limit)) << c.limit;
    }
  }
}

// When a connection's next message is expected: after a rhythm of two
// messages or more, until twice its gap has passed.
TEST(QcommAdmission, NextMessageIsExpectedFromTheSendersRhythm) {
  struct Case {
    const char* what;
    int64_t message_at, gap, now, expected;
  };
  const Case cases[] = {
      {"one message only", 1000, 0, 1500, kFirstOnly},
      {"within its gap", 1000, 200, 1100, 1200},
      {"past its gap, within twice it", 1000, 200, 1400, 1200},
      {"past twice its gap: stopped", 1000, 200, 1401, kStopped},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expected_next_message(c.message_at, c.gap, c.now), c.expected) << c.what;
  }
}

// The order idle connections give way in: stopped senders first, idle
// longest first; then connections with one message, the newest first; then
// senders with a rhythm, those expected back latest first. So of agents
// reporting in turn the one that reported last goes, not the one about to
// report.
TEST(QcommAdmission, IdleConnectionsGiveWayByWhenTheirSendersComeBack) {
  struct Idle {
    const char* name;
    int64_t since, next;
  };
  std::vector<Idle> idle = {
      {"reported first, back soonest", 100, 2100},
      {"one message, recent", 900, kFirstOnly},
      {"stopped, recent", 800, kStopped},
      {"reported last, back latest", 300, 2300},
      {"one message, old", 50, kFirstOnly},
      {"stopped, old", 10, kStopped},
      {"reported second", 200, 2200},
  };
  std::sort(idle.begin(), idle.end(),
            [](const Idle& a, const Idle& b) { return gives_way_before(a.since, a.next, b.since, b.next); });
  std::vector<std::string> order;
  for (const Idle& i : idle) order.push_back(i.name);
  EXPECT_EQ(order, (std::vector<std::string>{"stopped, old", "stopped, recent", "one message, recent",
                                             "one message, old", "reported last, back latest", "reported second",
                                             "reported first, back soonest"}));
  // A strict order: nothing gives way before itself, ties by idleness.
  EXPECT_FALSE(gives_way_before(100, 2000, 100, 2000));
  EXPECT_TRUE(gives_way_before(100, 2000, 200, 2000));
}

}  // namespace
}  // namespace vr::qcomm::test
