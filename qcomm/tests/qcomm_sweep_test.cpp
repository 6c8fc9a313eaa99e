// The sender's sweep of its pooled connections: it closes exactly the ones
// idle beyond the limit (or beyond kBusyPeer while the process is at its
// line), and none that was taken again and came back since. The sweep is given
// its own time, so the cases are points in time between the sends.
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qcomm/qcomm.h"
#include "qcomm/src/outgoing.h"
#include "qcomm/src/runtime.h"
#include "qcomm/tests/test_support.h"

namespace vr::qcomm::test {
namespace {

using Clock = Sender::Clock;
using namespace std::chrono_literals;

int32_t answer_one(void*, uint32_t, uint32_t, uint32_t, uint32_t, const void*) { return 1; }

// A sender of its own (own runtime, so the runtime counts only its
// descriptors) and three receiving peers.
class ServerCostSweep : public ::testing::Test {
 protected:
  static constexpr uint32_t kPort = 8100;
  void SetUp() override {
    for (uint32_t i = 0; i < 3; ++i) {
      peers_.push_back(ip(127, 202, 1, 10 + i));
      QcommHandle ep = QcommOpenOn(peers_.back(), kPort, 0);
      ASSERT_NE(ep, nullptr);
      ASSERT_EQ(QcommSetCallback(ep, &answer_one, nullptr), QCOMM_RELEASED_WAIT);
      receivers_.push_back(ep);
    }
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(stop_fd_, 0);
    sender_ = std::make_unique<Sender>(ip(127, 202, 1, 1), 8300, 0, stop_fd_, runtime_);
    sender_->set_idle_limit(kLimit);
  }
  void TearDown() override {
    sender_.reset();
    if (stop_fd_ >= 0) ::close(stop_fd_);
    for (QcommHandle ep : receivers_) QcommClose(ep);
  }
  // Sends one message to peer `i` (its connection goes back to the pool).
  void send_to(size_t i) { ASSERT_EQ(sender_->send(peers_[i], kPort, 16500, 0, nullptr, true, 5000), 1) << i; }
  std::vector<size_t> pooled() {
    std::vector<size_t> n;
    for (uint32_t p : peers_) n.push_back(sender_->pooled(p, kPort));
    return n;
  }

  static constexpr std::chrono::seconds kLimit{10};
  Runtime runtime_{1};
  int stop_fd_ = -1;
  std::vector<uint32_t> peers_;
  std::vector<QcommHandle> receivers_;
  std::unique_ptr<Sender> sender_;
};

TEST_F(ServerCostSweep, ClosesExactlyTheConnectionsIdleBeyondTheLimit) {
  // A back at a1, B at b, A taken and back again at a2, C at c, with
  // a1 < m1 < b < m2 < a2 < c < m3.
  send_to(0);
  const auto m1 = Clock::now();
  send_to(1);
  const auto m2 = Clock::now();
  send_to(0);
  send_to(2);
  const auto m3 = Clock::now();
  ASSERT_EQ(pooled(), (std::vector<size_t>{1, 1, 1}));
  ASSERT_EQ(runtime_.own().load(), 3u);

  struct Step {
    const char* what;
    Clock::time_point now;
    bool crowded;
    size_t closed;
    std::vector<size_t> left;  // pooled per peer A, B, C after the sweep
  };
  const Step steps[] = {
      {"nothing idle for the limit yet", m3 + kLimit / 2, false, 0, {1, 1, 1}},
      {"A's first return is past the limit, but A came back since", m1 + kLimit, false, 0, {1, 1, 1}},
      {"B alone is past the limit", m2 + kLimit, false, 1, {1, 0, 1}},
      {"at the line, within a second of the last return", m2 + 1s, true, 0, {1, 0, 1}},
      {"at the line, a second after A and C came back", m3 + 1s, true, 2, {0, 0, 0}},
      {"an empty pool", m3 + kLimit * 5, false, 0, {0, 0, 0}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(sender_->sweep(s.now, s.crowded), s.closed);
    EXPECT_EQ(pooled(), s.left);
  }
  // Every closed connection gave its descriptor back.
  EXPECT_EQ(runtime_.own().load(), 0u);
}

// A connection taken from the pool for a send and given back later is swept
// by its last return only, however often it went out and came back.
TEST_F(ServerCostSweep, AConnectionInUseAgainIsKeptUntilItsLastReturnExpires) {
  std::vector<Clock::time_point> between;
  for (int i = 0; i < 50; ++i) {
    send_to(0);
    between.push_back(Clock::now());
  }
  ASSERT_EQ(pooled()[0], 1u);
  for (size_t i = 0; i + 1 < between.size(); i += 7) {
    EXPECT_EQ(sender_->sweep(between[i] + kLimit), 0u) << "after return " << i;
    EXPECT_EQ(pooled()[0], 1u) << "after return " << i;
  }
  EXPECT_EQ(sender_->sweep(between.back() + kLimit), 1u);
  EXPECT_EQ(pooled()[0], 0u);
  // A send after the sweep connects anew and pools again.
  send_to(0);
  EXPECT_EQ(pooled()[0], 1u);
  EXPECT_EQ(runtime_.own().load(), 1u);
}

// Before an accept at the process's line the endpoint asks for the crowded
// sweep: a stream of accepts runs it once per Sender::kLineSweepEvery, not once
// each; the calls between find the pool as it is. The times are far enough
// ahead that every pooled connection is past kBusyPeer at each of them.
TEST_F(ServerCostSweep, AtTheLineAStreamOfAcceptsSweepsOncePerPeriod) {
  const auto far = Clock::now() + 10s;
  const auto every = Sender::kLineSweepEvery;
  struct Step {
    const char* what;
    int send_to_peer;  // -1: none before the call
    Clock::duration at;
    size_t closed;
    bool ran;
  };
  const Step steps[] = {
      {"the first one runs", -1, 0ms, 2, true},
      {"a moment later: not due, the new connection stays", 0, 10ms, 0, false},
      {"just within the period", -1, every - 1ms, 0, false},
      {"a period after the last run", -1, every, 1, true},
      {"half a period later", 1, every + every / 2, 0, false},
      {"two periods after the first", -1, 2 * every, 1, true},
  };
  send_to(0);
  send_to(1);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.send_to_peer >= 0) send_to(static_cast<size_t>(s.send_to_peer));
    const uint64_t before = sender_->sweeps_run();
    EXPECT_EQ(sender_->sweep_at_line(far + s.at), s.closed);
    EXPECT_EQ(sender_->sweeps_run() - before, s.ran ? 1u : 0u);
  }
  EXPECT_EQ(pooled(), (std::vector<size_t>{0, 0, 0}));
  EXPECT_EQ(runtime_.own().load(), 0u);

  // Accepts on several event threads at the same due time: one of them runs it.
  const uint64_t before = sender_->sweeps_run();
  std::atomic<size_t> closed{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] { closed += sender_->sweep_at_line(far + 10 * every); });
    }
  }
  EXPECT_EQ(sender_->sweeps_run() - before, 1u);
  EXPECT_EQ(closed.load(), 0u);
}

}  // namespace
}  // namespace vr::qcomm::test
