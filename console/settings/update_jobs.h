// The workers of the update-settings dialogs, without widgets. Each is owned by
// its dialog, runs at most one thread at a time and joins it when it is
// destroyed; results go to callbacks called on the worker (the dialogs post
// them to the GUI thread).
//
// LiveSettingsJob loads the product's update settings: after a change it first
// pauses (so the product can apply it; the pause is a setting, and a stop ends
// it at once), then fetches the file and reads what the main dialog shows.
//
// LiveCheckJob follows a check for updates: it forgets the status of an
// earlier check, sends the request, and waits on the context's update status
// block, which the dispatcher fills and signals with each 50006; it reports
// each status code (at most one a step) until it is stopped, which ends its
// wait at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "console/settings/update_settings_logic.h"
#include "console/shell/core/console_context.h"

namespace vr::console {

struct LiveSettingsResult {
  enum Outcome { kNoSettings, kCannotOpen, kLoaded } outcome = kNoSettings;
  std::string path;  // the fetched file (kLoaded)
  UpdateSettingsView view;
};

class LiveSettingsJob {
 public:
  // Fetches the settings file; its local path or "" (reqdidoroinifile).
  using Fetch = std::function<std::string(std::stop_token)>;
  using Done = std::function<void(const LiveSettingsResult&)>;
  LiveSettingsJob(Fetch fetch, uint32_t reload_pause_ms, const char* locale = "");
  ~LiveSettingsJob();
  LiveSettingsJob(const LiveSettingsJob&) = delete;
  LiveSettingsJob& operator=(const LiveSettingsJob&) = delete;

  // Starts a load (after the pause when `reload`); false while one runs.
  // `first` runs on the worker before the pause (the change to send).
  bool Start(bool reload, Done done, std::function<void()> first = {});
  bool Running() const { return running_.load(); }
  // Asks the load to end and waits for it.
  void Stop();

 private:
  Fetch fetch_;
  uint32_t pause_ms_;
  std::string locale_;
  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::condition_variable_any pause_cv_;
  std::jthread thread_;
};

class LiveCheckJob {
 public:
  using Send = std::function<bool()>;             // 50000 to the server
  using Status = std::function<void(int32_t)>;    // each status code signalled
  LiveCheckJob(SignalledBlock<kUpdateStatusBlockSize>& block, Send send, Status status, uint32_t step_ms = 100);
  ~LiveCheckJob();
  LiveCheckJob(const LiveCheckJob&) = delete;
  LiveCheckJob& operator=(const LiveCheckJob&) = delete;

  bool Start();
  // Asks the worker to stop; its wait and its pause end at once.
  void RequestStop() { thread_.request_stop(); }
  bool Running() const { return running_.load(); }
  void Join();

  // The status code of a 50006 block (its second word).
  static int32_t StatusCode(const std::array<uint8_t, kUpdateStatusBlockSize>& bytes);

 private:
  void Run(std::stop_token stop);

  SignalledBlock<kUpdateStatusBlockSize>& block_;
  Send send_;
  Status status_;
  uint32_t step_ms_;
  std::atomic<bool> running_{false};
  std::jthread thread_;
};

}  // namespace vr::console
