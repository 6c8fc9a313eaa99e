// One thread, posted work in order: a bounded queue, and a stop that ends the
// running item, drops what waits and refuses what comes later.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/base/serial_worker.h"

namespace {

using namespace std::chrono_literals;

// Up to 2000 sleeps of at least 1 ms, so a failing wait takes two seconds or more. The last call
// counts a condition that came true during the final sleep.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

TEST(SerialWorkerTest, RunsInOrderOnOneThreadAndRefusesPastItsBound) {
  vr::SerialWorker worker(3);
  EXPECT_FALSE(worker.post([](std::stop_token) {})) << "not started";
  ASSERT_TRUE(worker.start());
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::atomic<bool> release{false}, holding{false};
  // The first item holds the thread; three wait; the fifth is refused.
  ASSERT_TRUE(worker.post([&](std::stop_token) {
    holding = true;
    while (!release.load()) std::this_thread::sleep_for(1ms);
  }));
  // Until the first item is running it may still take one of the three places, and the last post
  // below could then be refused.
  ASSERT_TRUE(wait_until([&] { return holding.load(); }));
  for (int i = 0; i < 3; ++i) {
    // i is captured by value, because the item runs after this pass of the loop has ended.
    ASSERT_TRUE(worker.post([&, i](std::stop_token) {
      std::lock_guard<std::mutex> l(mu);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    })) << i;
  }
  EXPECT_FALSE(worker.post([](std::stop_token) {})) << "the queue is full";
  release = true;
  // Once the worker is idle no item is left to write order and threads, so they are read below
  // without the mutex.
  ASSERT_TRUE(wait_until([&] { return worker.idle(); }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads[0], threads[2]);
  EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST(SerialWorkerTest, StopEndsTheRunningItemDropsTheRestAndRefusesMore) {
  vr::SerialWorker worker(10);
  ASSERT_TRUE(worker.start());
  std::atomic<bool> running{false}, stopped{false}, dropped_ran{false};
  ASSERT_TRUE(worker.post([&](std::stop_token st) {
    running = true;
    while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
    stopped = true;
  }));
  ASSERT_TRUE(worker.post([&](std::stop_token) { dropped_ran = true; }));
  // Without this wait, stop() could come before the first item begins, and stopped might never be
  // set.
  ASSERT_TRUE(wait_until([&] { return running.load(); }));
  worker.stop();
  // Already true when stop() returns, so stop() waits for the running item to finish.
  EXPECT_TRUE(stopped.load());
  EXPECT_FALSE(dropped_ran.load());
  EXPECT_FALSE(worker.post([](std::stop_token) {}));
  // A stop is final: the same worker cannot be started again.
  EXPECT_FALSE(worker.start());
  worker.stop();  // twice is fine
}

}  // namespace
