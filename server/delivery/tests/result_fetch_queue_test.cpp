// Result fetches: a few workers fetch every announced result exactly once,
// however many come at once, and a stop ends them after the fetch under way.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/base/testing/wait_until.h"
#include "common/base/worker_pool.h"
#include "server/delivery/result_fetch_queue.h"

namespace vr::delivery {
namespace {

using namespace std::chrono_literals;

ResultFetch fetch_of(uint32_t machine) {
  ResultFetch f;
  f.task_id = 7;
  f.machine_id = machine;
  f.remote_path = "C:/Results/" + std::to_string(machine) + ".rsp";
  return f;
}

TEST(ResultFetchQueue, ManyResultsAtOnceAreFetchedOnceEachByAFewWorkers) {
  std::mutex mu;
  std::condition_variable cv;
  std::multiset<uint32_t> fetched;
  std::atomic<int> now{0}, most{0};
  constexpr uint32_t kResults = 500;
  constexpr size_t kWorkers = 4;
  WorkerPool pool;  // after what its workers use: it joins them first
  auto queue = std::make_shared<ResultFetchQueue>(
      pool,
      [&](const ResultFetch& f, std::stop_token) {
        const int n = ++now;
        int seen = most.load();
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
        std::this_thread::sleep_for(200us);
        --now;
        std::lock_guard lock(mu);
        fetched.insert(f.machine_id);
        cv.notify_all();
      },
      nullptr, kWorkers, kWorkers, 0ms);  // a worker ends as soon as the queue is empty
  // Pushed from two threads, as results come in while workers drain.
  std::thread other([&] {
    for (uint32_t m = 0; m < kResults; m += 2) queue->push(fetch_of(m));
  });
  for (uint32_t m = 1; m < kResults; m += 2) queue->push(fetch_of(m));
  other.join();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return fetched.size() >= kResults; })) << fetched.size();
  }
  EXPECT_TRUE(pool.wait_for_all(5000ms)) << "the workers did not end with the queue empty";
  EXPECT_EQ(queue->waiting(), 0u);
  std::lock_guard lock(mu);
  ASSERT_EQ(fetched.size(), kResults);
  for (uint32_t m = 0; m < kResults; ++m) EXPECT_EQ(fetched.count(m), 1u) << "machine " << m;
  EXPECT_LE(most.load(), static_cast<int>(kWorkers));
  EXPECT_GE(most.load(), 1);
}

TEST(ResultFetchQueue, StopEndsTheWorkersAfterTheFetchUnderWay) {
  std::atomic<int> begun{0}, ended{0};
  WorkerPool pool;
  auto queue = std::make_shared<ResultFetchQueue>(
      pool,
      [&](const ResultFetch&, std::stop_token st) {
        ++begun;
        // A fetch that lasts until the stop.
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        (void)cv.wait_for(lock, st, 10s, [] { return false; });
        ++ended;
      },
      nullptr, 2);
  for (uint32_t m = 0; m < 10; ++m) queue->push(fetch_of(m));
  ASSERT_TRUE(vr::testing::wait_until([&] { return begun.load() >= 2; }, 5s, 1ms));
  ASSERT_EQ(begun.load(), 2);
  EXPECT_EQ(pool.stop_and_join(5000ms), "");
  EXPECT_EQ(begun.load(), 2);
  EXPECT_EQ(ended.load(), 2);
  EXPECT_EQ(queue->waiting(), 8u);
  // Refused by the stopped pool: nothing runs.
  queue->push(fetch_of(99));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(begun.load(), 2);
}

}  // namespace
}  // namespace vr::delivery
