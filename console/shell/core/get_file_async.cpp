// GetFileAsync: a fetch from the server that a page does not wait for. One
// worker fetches (GetfileHandler, one fetch at a time as the result fetches);
// a second one waits for it at most the limit and then hands the outcome to
// the GUI thread, -2 when the fetch has not ended by then.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "console/shell/core/result_files.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

namespace {

// The fetch's end as the waiting worker sees it.
struct FetchOutcome {
  std::mutex mutex;
  std::condition_variable_any ended;
  bool done = false;
  int32_t result = 0;
};

constexpr int32_t kNotEndedInTime = -2;

}  // namespace

int GetFileAsync(ConsoleContext& ctx, ConsoleUi& ui, const std::string& remote, const std::string& local,
                 std::function<void(const std::string& local, int32_t result)> receiver, uint32_t limit_ms) {
  auto outcome = std::make_shared<FetchOutcome>();
  const GetfileRecord record{remote, local};
  if (!ctx.workers().start("GetfileHandler", [&ctx, record, outcome](std::stop_token stop) {
        const int32_t result = GetfileHandler(ctx, record, stop);
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->done = true;
        outcome->result = result;
        outcome->ended.notify_all();
      })) {
    return 0;
  }
  const bool watching = ctx.workers().start(
      "GetFileWatchThread",
      [&ui, local, outcome, receiver = std::move(receiver), limit_ms](std::stop_token stop) {
        int32_t result = kNotEndedInTime;
        {
          std::unique_lock<std::mutex> lock(outcome->mutex);
          (void)outcome->ended.wait_for(lock, stop, std::chrono::milliseconds(limit_ms),
                                        [&] { return outcome->done; });
          if (!outcome->done && stop.stop_requested()) return;  // the console closes: nobody to tell
          if (outcome->done) result = outcome->result;
        }
        ui.run_on_gui([receiver, local, result] { receiver(local, result); });
      });
  return watching ? 1 : 0;
}

}  // namespace vr::console
