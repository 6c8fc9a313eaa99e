// Counted worker threads: stopped, waited for with a limit, and joined even
// when one overruns the limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/base/worker_pool.h"

namespace {

using namespace std::chrono_literals;

TEST(WorkerPoolTest, StopAndJoinStopsWorkersAndRefusesNewOnes) {
  vr::WorkerPool pool;
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.start("waiter", [&](std::stop_token st) {
      while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
      ++finished;
    }));
  }
  EXPECT_EQ(pool.running(), 3u);
  EXPECT_EQ(pool.stop_and_join(2000ms), "");
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(pool.running(), 0u);
  EXPECT_FALSE(pool.start("late", [](std::stop_token) {}));
}

TEST(WorkerPoolTest, AWorkerOverrunningTheLimitIsNamedAndStillJoined) {
  vr::WorkerPool pool;
  std::atomic<bool> ended{false};
  ASSERT_TRUE(pool.start("sleeper", [&](std::stop_token) {
    std::this_thread::sleep_for(200ms);  // ignores the stop request
    ended = true;
  }));
  EXPECT_EQ(pool.stop_and_join(20ms), "sleeper");
  EXPECT_TRUE(ended.load());  // joined, not abandoned
}

}  // namespace
