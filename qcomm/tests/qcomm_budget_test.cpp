// One budget of the process's descriptors: accepted connections, the
// library's own sends and the descriptors the program declares share one line
// below the open-file limit. New senders beyond it wait for an idle
// connection to give way instead of failing, a storm of senders is answered
// in full, and a process at the line pools no connection. The limit is set
// small in this process (setrlimit), so the line is reached with a few
// hundred descriptors.
#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qcomm/qcomm.h"
#include "qcomm/qcomm_budget.h"
#include "qcomm/qcomm_test_hooks.h"
#include "qcomm/src/admission.h"
#include "qcomm/tests/test_support.h"

namespace vr::qcomm::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr rlim_t kLimit = 256;

// Lowers this process's soft open-file limit for the test and puts it back
// after.
class ScaleFixBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    if (saved_.rlim_max < kLimit) GTEST_SKIP() << "hard limit " << saved_.rlim_max << " below " << kLimit;
    rlimit rl = saved_;
    rl.rlim_cur = kLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0);
  }
  void TearDown() override { (void)::setrlimit(RLIMIT_NOFILE, &saved_); }

  static uint32_t in_use(QcommHandle ep) {
    uint32_t n = 0;
    EXPECT_EQ(qcomm_test_descriptor_budget(ep, &n, nullptr), 0);
    return n;
  }
  static uint32_t line(QcommHandle ep) {
    uint32_t n = 0;
    EXPECT_EQ(qcomm_test_descriptor_budget(ep, nullptr, &n), 0);
    return n;
  }
  // Polls until the budget counts `want` descriptors or fewer.
  static bool settles_at_most(QcommHandle ep, uint32_t want, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (in_use(ep) > want) {
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  rlimit saved_{};
};

int32_t answer_one(void*, uint32_t, uint32_t, uint32_t, uint32_t, const void*) { return 1; }

// Clients that keep their connection after one answered message (the
// program's own sockets, declared to the budget) come one after another,
// more than the line allows: each is answered, idle ones give way for them,
// and the budget never goes beyond its line. Files
// the program opens later shrink the room of the connections, which give
// way until the process is back within its line.
TEST_F(ScaleFixBudget, NewSendersWaitForTheIdleLongestToGiveWay) {
  const uint32_t R = ip(127, 115, 50, 1);
  QcommHandle r = QcommOpenOn(R, 8100, 0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(QcommSetCallback(r, &answer_one, nullptr), QCOMM_RELEASED_WAIT);
  const uint32_t the_line = line(r);
  ASSERT_EQ(the_line, Admission::for_limit(kLimit).reserve_from);
  const uint16_t port = 8100;
  const auto hello = hello_bytes(0x4D4F4351, 1, 0, 8300);

  struct Client {
    std::unique_ptr<RawClient> raw;
    bool closed = false;
  };
  std::vector<Client> clients;  // oldest first
  // Closes (and gives back) the client sockets whose connection the
  // receiver closed.
  size_t closed = 0;
  auto forget_closed = [&] {
    for (auto& c : clients) {
      if (c.closed || !c.raw->peer_closed_now()) continue;
      c.closed = true;
      c.raw.reset();
      ++closed;
      ASSERT_EQ(QcommHoldDescriptors(r, -1), 0);
    }
  };
  // Twice the clients the line holds at two descriptors each (the client's
  // socket and the accepted one).
  const uint32_t count = the_line;
  uint32_t most = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_NO_FATAL_FAILURE(forget_closed());
    ASSERT_EQ(QcommHoldDescriptors(r, 1), 0);
    auto raw = std::make_unique<RawClient>(ip(127, 115, 51, 1 + i % 200), R, port);
    ASSERT_TRUE(raw->connected()) << "client " << i;
    ASSERT_TRUE(raw->write(hello + message_bytes(0x4D51, 1, 1, 16500, {}, 0))) << "client " << i;
    ASSERT_EQ(raw->read(12, 5000), reply_bytes(1, 1, 1)) << "client " << i << " was not answered";
    clients.push_back({std::move(raw), false});
    most = std::max(most, in_use(r));
  }
  ASSERT_NO_FATAL_FAILURE(forget_closed());
  // An accept under way when the client's socket was declared may take its
  // connection one beyond the line; no more.
  EXPECT_LE(most, the_line + 1) << "the process went beyond its line";
  EXPECT_LE(count_open_descriptors(), the_line + 8u);

  // Much of them gave way, not all (which ones is the admission's order,
  // tested on its own).
  EXPECT_GE(closed, clients.size() / 3);
  EXPECT_LT(closed, clients.size());

  // The program opens files: idle connections give way until the process is
  // back within its line (the endpoint's sweep runs every 2 s).
  constexpr int32_t kFiles = 40;
  ASSERT_EQ(QcommHoldDescriptors(r, kFiles), 0);
  EXPECT_TRUE(settles_at_most(r, the_line, 6000ms)) << in_use(r) << " held, line " << the_line;
  ASSERT_NO_FATAL_FAILURE(forget_closed());
  EXPECT_LE(in_use(r), the_line);
  ASSERT_EQ(QcommHoldDescriptors(r, -kFiles), 0);

  clients.clear();
  QcommClose(r);
}

// A storm: more senders than the line holds send at once and keep their
// connections, then send again. Every message is answered (none is closed
// under its sender while it waits for its first message to be read), and
// the process ends within its line.
TEST_F(ScaleFixBudget, AStormOfSendersBeyondTheLineIsAnsweredInFull) {
  const uint32_t R = ip(127, 115, 52, 1);
  QcommHandle r = QcommOpenOn(R, 8100, 0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(QcommSetCallback(r, &answer_one, nullptr), QCOMM_RELEASED_WAIT);
  // Four descriptors a sender (its listening socket and stop event, its
  // connection and the accepted one): more than the line leaves room for,
  // within the limit.
  const uint32_t the_line = line(r);
  const uint32_t base = in_use(r);
  ASSERT_LT(base + 32, the_line);
  const uint32_t room = the_line - base, most = static_cast<uint32_t>(kLimit) - 16 - base;
  const uint32_t senders = (room + most) / 8;
  ASSERT_GT(4 * senders, room);
  std::vector<QcommHandle> eps;
  for (uint32_t i = 0; i < senders; ++i) {
    eps.push_back(QcommOpenOn(ip(127, 115, 53, 1 + i), 8300, 0));
    ASSERT_NE(eps.back(), nullptr) << i;
    ASSERT_EQ(QcommSetTimeout(eps.back(), 2, 50000), 0);
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first messages" : "second messages");
    std::atomic<uint32_t> next{0};
    std::vector<int32_t> results(senders, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (uint32_t i = next++; i < senders; i = next++) results[i] = QcommSendWait(eps[i], R, 8100, 16500, 0, nullptr);
      });
    }
    for (auto& t : threads) t.join();
    for (uint32_t i = 0; i < senders; ++i) EXPECT_EQ(results[i], 1) << "sender " << i;
  }
  EXPECT_TRUE(settles_at_most(r, the_line, 6000ms)) << in_use(r) << " held, line " << the_line;
  for (QcommHandle h : eps) QcommClose(h);
  QcommClose(r);
}

// A send pools its connection for the next one. At the process's line only a
// busy peer's connection is pooled (another send to it within a second):
// the connection of a single send closes at both ends after the reply.
TEST_F(ScaleFixBudget, AtTheLineOnlyABusyPeerKeepsItsConnection) {
  const uint32_t R = ip(127, 115, 54, 1);
  QcommHandle r = QcommOpenOn(R, 8100, 0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(QcommSetCallback(r, &answer_one, nullptr), QCOMM_RELEASED_WAIT);
  struct Case {
    const char* what;
    bool crowded;
    int sends;      // one right after the other
    uint32_t kept;  // descriptors left open after them (both ends)
  };
  uint32_t n = 0;
  for (const Case& c : {Case{"one send below the line", false, 1, 2}, Case{"one send at the line", true, 1, 0},
                        Case{"a busy peer at the line", true, 3, 2}}) {
    SCOPED_TRACE(c.what);
    QcommHandle s = QcommOpenOn(ip(127, 115, 54, 2 + n++), 8300, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(QcommSetTimeout(s, 2, 50000), 0);
    const uint32_t before = in_use(r);
    // The program's files fill the process up to its line.
    const int32_t files = c.crowded ? static_cast<int32_t>(line(r) - before) : 0;
    ASSERT_EQ(QcommHoldDescriptors(r, files), 0);
    for (int i = 0; i < c.sends; ++i) EXPECT_EQ(QcommSendWait(s, R, 8100, 16500, 0, nullptr), 1) << i;
    const uint32_t want = before + static_cast<uint32_t>(files) + c.kept;
    if (c.kept > 0) {
      // Both ends are counted once the reply came (later, the receiver's
      // sweep may trim an idle one beyond the line).
      EXPECT_EQ(in_use(r), want);
    } else {
      // The receiver sees the end of a closed connection a moment later.
      EXPECT_TRUE(settles_at_most(r, want, 3000ms)) << in_use(r) << " held, " << want << " wanted";
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(in_use(r), want);
    }
    ASSERT_EQ(QcommHoldDescriptors(r, -files), 0);
    QcommClose(s);
    ASSERT_TRUE(settles_at_most(r, before - 2, 3000ms));
  }
  QcommClose(r);
}

}  // namespace
}  // namespace vr::qcomm::test
