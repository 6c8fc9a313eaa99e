// The update-settings dialogs' workers (see update_jobs.h).
#include "console/settings/update_jobs.h"

#include <chrono>

#include "common/base/stop_waits.h"
#include "common/ini/ini_tree.h"

namespace vr::console {

// ---- LiveSettingsJob ----

LiveSettingsJob::LiveSettingsJob(Fetch fetch, uint32_t reload_pause_ms, const char* locale)
    : fetch_(std::move(fetch)), pause_ms_(reload_pause_ms), locale_(locale ? locale : "") {}

// The worker reaches the members through `this`, so it must have ended before any of them is
// destroyed.
LiveSettingsJob::~LiveSettingsJob() { Stop(); }

bool LiveSettingsJob::Start(bool reload, Done done, std::function<void()> first) {
  // The exchange tests and claims the flag in one step; a call during a load returns false and its
  // callbacks are dropped.
  if (running_.exchange(true)) return false;
  // A finished worker stays joinable. Since the flag is cleared before `done` runs, this join may
  // still wait for the previous `done` to return.
  if (thread_.joinable()) thread_.join();
  thread_ = std::jthread([this, reload, done = std::move(done), first = std::move(first)](std::stop_token stop) {
    if (first) first();
    if (reload && pause_ms_ > 0) {
      // The predicate is constantly false, so a spurious wakeup cannot shorten the pause: only the
      // full time or a stop ends it.
      std::unique_lock<std::mutex> lock(mutex_);
      (void)pause_cv_.wait_for(lock, stop, std::chrono::milliseconds(pause_ms_), [] { return false; });
    }
    LiveSettingsResult result;
    if (!stop.stop_requested()) {
      result.path = fetch_ ? fetch_(stop) : std::string();
      if (!result.path.empty()) {
        if (const auto ini = IniTreeDb::Load(result.path)) {
          result.outcome = LiveSettingsResult::kLoaded;
          result.view = ReadUpdateSettingsView(*ini, locale_.c_str());
        } else {
          result.outcome = LiveSettingsResult::kCannotOpen;
        }
      }
    }
    // Cleared first, so Running() is already false inside `done`. The stop is tested again because
    // it may have come during the fetch; a load stopped by then reports nothing.
    running_ = false;
    if (!stop.stop_requested() && done) done(result);
  });
  return true;
}

void LiveSettingsJob::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  running_ = false;
}

// ---- LiveCheckJob ----

LiveCheckJob::LiveCheckJob(SignalledBlock<kUpdateStatusBlockSize>& block, Send send, Status status,
                           uint32_t step_ms)
    : block_(block), send_(std::move(send)), status_(std::move(status)), step_ms_(step_ms == 0 ? 1 : step_ms) {}

LiveCheckJob::~LiveCheckJob() {
  RequestStop();
  Join();
}

bool LiveCheckJob::Start() {
  if (running_.exchange(true)) return false;
  if (thread_.joinable()) thread_.join();
  thread_ = std::jthread([this](std::stop_token stop) {
    Run(stop);
    running_ = false;
  });
  return true;
}

void LiveCheckJob::Join() {
  if (thread_.joinable()) thread_.join();
}

int32_t LiveCheckJob::StatusCode(const std::array<uint8_t, kUpdateStatusBlockSize>& bytes) {
  // Bytes 4 to 7, lowest first: 2C 01 00 00 gives 300, and FF FF FF FF gives -1 after the cast.
  const uint32_t word = static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8 |
                        static_cast<uint32_t>(bytes[6]) << 16 | static_cast<uint32_t>(bytes[7]) << 24;
  return static_cast<int32_t>(word);
}

void LiveCheckJob::Run(std::stop_token stop) {
  // This has to come before the send, or a quick answer to the new request could be forgotten with
  // the old status.
  block_.forget();  // a status of an earlier check is not this one's
  if (send_) (void)send_();
  while (const auto block = block_.wait(stop)) {
    if (status_) status_(StatusCode(*block));
    // Statuses that come closer together than a step show as the last of them.
    if (!pause_for(stop, std::chrono::milliseconds(step_ms_))) break;
  }
}

}  // namespace vr::console
