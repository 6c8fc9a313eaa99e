// Result fetch workers wait a while for the next result before they end, so
// results that come one by one reuse one worker instead of starting a thread
// each; a stop ends a waiting worker at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/base/worker_pool.h"
#include "server/delivery/result_fetch_queue.h"

namespace vr::delivery {
namespace {

using namespace std::chrono_literals;

// Records, for each fetch, how many fetches its thread had made with it.
struct Fetches {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> nth_on_its_thread;

  void run() {
    thread_local int made = 0;
    ++made;
    std::lock_guard lock(mu);
    nth_on_its_thread.push_back(made);
    cv.notify_all();
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return nth_on_its_thread.size() >= n; });
  }
};

ResultFetch fetch_of(uint32_t machine) {
  ResultFetch f;
  f.machine_id = machine;
  return f;
}

TEST(ServerCostResultFetches, ResultsOneByOneReuseTheWaitingWorkerAndAStopEndsIt) {
  struct Case {
    const char* what;
    std::chrono::milliseconds linger;
    bool same_thread;  // the second result is fetched by the first one's worker
  };
  const Case cases[] = {
      {"the worker waits for the next result", std::chrono::hours(1), true},
      {"no wait: every result after an empty queue starts a worker", 0ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fetches fetches;
    WorkerPool pool;
    auto queue = std::make_shared<ResultFetchQueue>(
        pool, [&](const ResultFetch&, std::stop_token) { fetches.run(); }, nullptr, 1, 4, c.linger);
    queue->push(fetch_of(1));
    ASSERT_TRUE(fetches.wait_for(1));
    if (!c.same_thread) {
      ASSERT_TRUE(pool.wait_for_all(20000ms)) << "the worker did not end with the queue empty";
    }
    queue->push(fetch_of(2));
    ASSERT_TRUE(fetches.wait_for(2));
    {
      std::lock_guard lock(fetches.mu);
      EXPECT_EQ(fetches.nth_on_its_thread, (std::vector<int>{1, c.same_thread ? 2 : 1}));
    }
    // A burst while one worker waits: every result is fetched once.
    for (uint32_t m = 3; m < 13; ++m) queue->push(fetch_of(m));
    ASSERT_TRUE(fetches.wait_for(12));
    EXPECT_EQ(queue->waiting(), 0u);
    // The stop wakes a waiting worker: nothing is still running at the limit.
    EXPECT_EQ(pool.stop_and_join(20000ms), "");
    EXPECT_EQ(queue->running(), 0u);
  }
}

}  // namespace
}  // namespace vr::delivery
