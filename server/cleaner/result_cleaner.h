// The clean-up of the server's folders: old task results, old alert files and
// answer packages that consoles never fetched.
//
// CleanerThread, once a minute until stopped:
//   1. CleanOldResults("Task Results", results | answers | lists)
//   2. eraseAlertFiles("Alerts")
//   3. CleanOldResults of every folder of "Task Results" but "report"
//   4. CleanOldResults(answers | lists) of the folders where the server writes
//      its ".xtmp" answer packages and ".rfl" report lists
//   5. a 60 s pause (ended at once by a stop)
// Files are taken one at a time with a 1 ms pause between them, so a pass over a
// large folder leaves the disk to the rest of the server.
//
// CleanOldResults decides by extension (without case):
//   "rsp"   with the results flag and a result age above 0: deleted when its
//           [General] Date and Time lie more than the age before now; with bit
//           0x4000 of Days the running-task record named by the file name
//           ("%08x%08x.rsp", exactly 16 hex digits) is removed with it
//   "xtmp"  with the answers flag: deleted when modified more than an hour ago
//   "rfl"   with the lists flag: likewise
// Alert files ("*.alert" holding [Alert] Level) go when their birth time (the
// modification time where the file system keeps none) lies AlertDays or more
// before now. "alert.count" and every other file stay.
//
// Thread safety: the ages may be changed from any thread; one pass runs at a
// time (the thread's, or a caller's of CleanOnce while the thread is stopped).
// The thread touches the running-task table, so Stop() joins it before the
// table is saved and freed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/base/clock.h"

namespace vr::tasks {
class ActiveTaskTable;
}

namespace vr::cleaner {

// Flags of one cleaning run.
enum : uint32_t {
  kCleanResults = 1,
  kCleanAnswers = 2,  // ".xtmp"
  kCleanLists = 8,    // ".rfl"
  kCleanAll = 0xF,
};

inline constexpr std::time_t kAnswerFileAge = 3600;

struct CleanerFolders {
  std::string results_dir;               // "Task Results"
  std::string alerts_dir;                // "Alerts"
  std::vector<std::string> answer_dirs;  // where ".xtmp" and ".rfl" files are written
};

struct CleanerTiming {
  std::chrono::milliseconds cadence{60000};
  std::chrono::milliseconds file_pause{1};
};

// What one pass removed.
struct CleanCounts {
  size_t results = 0;
  size_t records = 0;
  size_t answers = 0;  // ".xtmp" and ".rfl"
  size_t alerts = 0;
};

// 1 when the result's [General] Date and Time (read as a typed ini document, up
// to [General] only) make a valid local time more than `limit` seconds before
// `now`; else 0 (also when they are missing or unreadable).
int IsResultOld(const std::string& path, std::time_t now, std::time_t limit);

// 1 when the alerts folder holds a "*.alert" file, else 0.
int AnyAlertFilesExist(const std::string& alerts_dir);
// 1 when "report" of the results folder, or a folder below it, holds a "*.rep"
// file (extension without case), else 0.
int AnyReportFilesExist(const std::string& results_dir);

// True for "%08x%08x.rsp" names: 16 hex digits and ".rsp"; the two ids go out.
bool ParseResultName(std::string_view name, uint32_t* task_id, uint32_t* machine_id);

class ResultCleaner {
 public:
  using LogFn = std::function<void(std::string_view)>;

  // `tasks` may be null (no records are removed then).
  ResultCleaner(CleanerFolders folders, const Clock& clock, tasks::ActiveTaskTable* tasks, LogFn log,
                CleanerTiming timing = {});
  ~ResultCleaner();
  ResultCleaner(const ResultCleaner&) = delete;
  ResultCleaner& operator=(const ResultCleaner&) = delete;

  void set_days(uint32_t days) { days_ = days; }
  void set_alert_days(uint32_t days) { alert_days_ = days; }
  uint32_t days() const { return days_.load(); }
  uint32_t alert_days() const { return alert_days_.load(); }

  // Called after a pass's step 2 deleted alert files (the alert store counts
  // them again). Set before Start.
  void set_alerts_erased_hook(std::function<void()> hook) { alerts_erased_ = std::move(hook); }

  // Starts CleanerThread; false when it cannot start. Stop() asks it to end and
  // joins it (idempotent).
  [[nodiscard]] bool Start();
  void Stop();

  // Steps 1 to 4 once.
  CleanCounts CleanOnce(std::stop_token st = {});
  // One run over the files of `folder` with `flags`.
  CleanCounts CleanOldResults(const std::string& folder, uint32_t flags, std::stop_token st = {});
  // The alert files of `alerts_dir` older than AlertDays; the number deleted.
  size_t eraseAlertFiles(const std::string& alerts_dir, std::stop_token st = {});

 private:
  void CleanerThread(std::stop_token st);
  // Waits `d` unless a stop comes first; false on a stop.
  bool pause(std::stop_token st, std::chrono::milliseconds d);
  void file_pause(std::stop_token st);

  const CleanerFolders folders_;
  const Clock& clock_;
  tasks::ActiveTaskTable* const tasks_;
  const LogFn log_;
  const CleanerTiming timing_;
  std::function<void()> alerts_erased_;
  std::atomic<uint32_t> days_{0};
  std::atomic<uint32_t> alert_days_{0};

  std::mutex pass_mu_;  // one pass at a time
  std::mutex wait_mu_;
  std::condition_variable_any wait_cv_;
  std::jthread thread_;
};

}  // namespace vr::cleaner
