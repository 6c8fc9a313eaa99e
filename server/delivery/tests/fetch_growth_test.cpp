// The result fetches grow with the backlog: a few workers for a few results,
// more while many wait, never more than the open-file limit allows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/base/worker_pool.h"
#include "server/delivery/result_fetch_queue.h"

namespace vr::delivery {
namespace {

using namespace std::chrono_literals;

TEST(ScaleFixFetchGrowth, WorkersFollowTheBacklogWithinTheirMost) {
  struct Case {
    const char* what;
    uint32_t results;
    size_t min_workers, max_workers;
    // Fetches under way at once (each held until counted): the backlog a
    // push sees depends on how many the workers took already.
    int peak_low, peak_high;
  };
  const Case cases[] = {
      {"a few results: the usual workers", 3, 2, 8, 2, 2},
      {"a backlog of 24: one more per 8 waiting", 24, 2, 8, 4, 5},
      {"a large backlog: the most allowed", 200, 2, 8, 8, 8},
      {"no growth allowed", 200, 4, 4, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> now{0}, most{0}, done{0};
    WorkerPool pool;
    auto queue = std::make_shared<ResultFetchQueue>(
        pool,
        [&](const ResultFetch&, std::stop_token) {
          const int n = ++now;
          int seen = most.load();
          while (n > seen && !most.compare_exchange_weak(seen, n)) {
          }
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return release; });
          --now;
          ++done;
        },
        nullptr, c.min_workers, c.max_workers, 0ms);
    for (uint32_t m = 0; m < c.results; ++m) {
      ResultFetch f;
      f.machine_id = m;
      queue->push(f);
    }
    // Every worker started takes a fetch and holds it.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (now.load() < static_cast<int>(queue->running()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(most.load(), c.peak_low);
    EXPECT_LE(most.load(), c.peak_high);
    EXPECT_EQ(queue->running(), static_cast<size_t>(most.load()));
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(pool.wait_for_all(10000ms));
    EXPECT_EQ(done.load(), static_cast<int>(c.results));
  }
}

TEST(ScaleFixFetchGrowth, TheMostWorkersFollowTheOpenFileLimit) {
  struct Case {
    uint64_t limit;
    size_t workers;
  };
  for (const Case& c : {Case{0, ResultFetchQueue::kWorkers}, Case{1024, ResultFetchQueue::kWorkers},
                        Case{4096, 64}, Case{20000, ResultFetchQueue::kMaxWorkers},
                        Case{1u << 20, ResultFetchQueue::kMaxWorkers}}) {
    EXPECT_EQ(ResultFetchQueue::max_workers_for_limit(c.limit), c.workers) << c.limit;
  }
}

}  // namespace
}  // namespace vr::delivery
