// The clean-up passes and their thread (see result_cleaner.h).
#include "server/cleaner/result_cleaner.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "common/base/file_util.h"
#include "common/ini/ini_document.h"
#include "common/ini/ini_tree.h"
#include "common/proto/task_records.h"
#include "server/cleaner/cleaner_settings.h"
#include "server/tasks/active_tasks.h"

namespace vr::cleaner {
namespace {

namespace fs = std::filesystem;

// The sizes are compared first because a string_view need not end in a null byte; strncasecmp then
// stays inside both texts.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The text after the last '.', empty when there is none.
std::string_view extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// The entries of a folder, each with its kind as the entry itself is (links are
// not followed, so nothing outside the folder is reached through one).
struct Entry {
  std::string name;
  fs::file_type type;
};

// Takes the whole listing before the caller acts, so deleting files cannot disturb the iteration.
// A folder that cannot be opened gives an empty list, and an error midway ends it with the entries
// read so far.
std::vector<Entry> list_folder(const std::string& folder) {
  std::vector<Entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code keeps one failed status from ending the loop; that entry gets a type
    // that is neither regular nor directory, so callers pass over it.
    std::error_code tec;
    out.push_back(Entry{it->path().filename().string(), it->symlink_status(tec).type()});
  }
  return out;
}

// Modification time, and birth time where the file system keeps one.
struct FileTimes {
  std::time_t modified = 0;
  std::time_t born = 0;  // 0: unknown
};

bool file_times(const std::string& path, FileTimes* out) {
  struct statx stx{};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MTIME | STATX_BTIME, &stx) != 0) {
    return false;
  }
  out->modified = static_cast<std::time_t>(stx.stx_mtime.tv_sec);
  // The returned mask tells whether the file system supplied a birth time; without that bit the
  // field means nothing.
  out->born = (stx.stx_mask & STATX_BTIME) ? static_cast<std::time_t>(stx.stx_btime.tv_sec) : 0;
  return true;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects digits that passed is_hex; eight of them fill the 32 bits exactly. "0000001F" gives 1 *
// 16 + 15 = 31. OR with 0x20 folds 'F' to 'f'.
uint32_t hex8(std::string_view digits) {
  uint32_t v = 0;
  for (char c : digits) {
    const uint32_t d = c <= '9' ? static_cast<uint32_t>(c - '0')
                                : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
    v = (v << 4) | d;
  }
  return v;
}

}  // namespace

// Judges age by the Date and Time stored in the file, not by file times. Each failure to read or
// check them returns 0, so a doubtful result is kept. The comparison is strict: with a limit of
// 86400, a result exactly 86400 seconds old is not yet old.
int IsResultOld(const std::string& path, std::time_t now, std::time_t limit) {
  IniDocument doc;
  if (doc.Load(path, "General") != kIniOk) return 0;
  const int s = doc.FindSection("General");
  if (s < 0) return 0;
  uint32_t month = 0, day = 0, year = 0, hours = 0, minutes = 0, seconds = 0;
  if (doc.GetDate(s, doc.FindKey(s, "Date"), month, day, year) != kIniOk ||
      doc.GetTime(s, doc.FindKey(s, "Time"), hours, minutes, seconds) != kIniOk) {
    return 0;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1970 || year > 9999 || hours > 23 ||
      minutes > 59 || seconds > 60) {
    return 0;
  }
  std::tm tm{};
  tm.tm_year = static_cast<int>(year) - 1900;
  tm.tm_mon = static_cast<int>(month) - 1;
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hours);
  tm.tm_min = static_cast<int>(minutes);
  tm.tm_sec = static_cast<int>(seconds);
  // -1 lets mktime work out whether daylight saving applied at that local time.
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  // A day the month does not have (31 April) comes back moved into the next month.
  if (when == static_cast<std::time_t>(-1) || tm.tm_mday != static_cast<int>(day) ||
      tm.tm_mon != static_cast<int>(month) - 1) {
    return 0;
  }
  return now - when > limit ? 1 : 0;
}

// The name must be 16 hex digits plus ".rsp", 20 characters in all: "0000001F00000002.rsp" gives
// task 31 and machine 2. The outputs are left untouched on failure.
bool ParseResultName(std::string_view name, uint32_t* task_id, uint32_t* machine_id) {
  if (name.size() != 20 || !iequals(name.substr(16), ".rsp")) return false;
  for (size_t i = 0; i < 16; ++i) {
    if (!is_hex(name[i])) return false;
  }
  *task_id = hex8(name.substr(0, 8));
  *machine_id = hex8(name.substr(8, 8));
  return true;
}

int AnyAlertFilesExist(const std::string& alerts_dir) {
  for (const Entry& e : list_folder(alerts_dir)) {
    if (e.type == fs::file_type::regular && iequals(extension(e.name), "alert")) return 1;
  }
  return 0;
}

int AnyReportFilesExist(const std::string& results_dir) {
  // Depth first; links are not followed, so a loop of them cannot hold the search.
  std::vector<std::string> folders{path_join(results_dir, "report")};
  while (!folders.empty()) {
    // Moved out before the pop, since the loop below pushes onto the same vector and a reference
    // into it would not stay valid.
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    for (const Entry& e : list_folder(folder)) {
      if (e.type == fs::file_type::directory) {
        folders.push_back(path_join(folder, e.name));
      } else if (e.type == fs::file_type::regular && iequals(extension(e.name), "rep")) {
        return 1;
      }
    }
  }
  return 0;
}

ResultCleaner::ResultCleaner(CleanerFolders folders, const Clock& clock, tasks::ActiveTaskTable* tasks,
                             LogFn log, CleanerTiming timing)
    : folders_(std::move(folders)), clock_(clock), tasks_(tasks), log_(std::move(log)), timing_(timing) {}

ResultCleaner::~ResultCleaner() { Stop(); }

// Calling it again while the thread is held changes nothing, and after Stop it can start a new
// one. thread_ has no lock here or in Stop, so callers must not run the two at the same time.
bool ResultCleaner::Start() {
  if (thread_.joinable()) return true;
  try {
    thread_ = std::jthread([this](std::stop_token st) { CleanerThread(st); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Blocks until the running pass reaches its next stop check. It must not be called from the
// cleaner thread itself, for instance out of a callback, because a thread cannot join itself.
void ResultCleaner::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  {
    std::lock_guard lock(wait_mu_);
  }
  wait_cv_.notify_all();
  thread_.join();
}

bool ResultCleaner::pause(std::stop_token st, std::chrono::milliseconds d) {
  std::unique_lock lock(wait_mu_);
  // The predicate is constantly false, so a bare notification does not end the wait; only the
  // timeout or a stop request does. The result is true only when the full time passed with no stop
  // requested.
  return !wait_cv_.wait_for(lock, st, d, [] { return false; }) && !st.stop_requested();
}

void ResultCleaner::file_pause(std::stop_token st) {
  // This sleep cannot be interrupted, so a stop may wait for one file pause to finish.
  if (timing_.file_pause.count() > 0 && !st.stop_requested()) std::this_thread::sleep_for(timing_.file_pause);
}

void ResultCleaner::CleanerThread(std::stop_token st) {
  // The first pass runs as soon as the thread starts, and the cadence is counted from the end of
  // each pass.
  do {
    const CleanCounts n = CleanOnce(st);
    if (n.results + n.answers + n.alerts > 0 && log_) {
      log_("VRSERVER: clean-up removed " + std::to_string(n.results) + " results (" +
           std::to_string(n.records) + " running-task records), " + std::to_string(n.alerts) +
           " alert files, " + std::to_string(n.answers) + " answer files");
    }
  } while (pause(st, timing_.cadence));
}

CleanCounts ResultCleaner::CleanOnce(std::stop_token st) {
  // Held for the whole pass, file pauses included, so passes never overlap. The alerts_erased_
  // callback runs under it and must not call CleanOnce.
  std::lock_guard pass(pass_mu_);
  CleanCounts total;
  auto add = [&total](const CleanCounts& c) {
    total.results += c.results;
    total.records += c.records;
    total.answers += c.answers;
    total.alerts += c.alerts;
  };
  add(CleanOldResults(folders_.results_dir, kCleanAll, st));
  if (!st.stop_requested()) {
    total.alerts += eraseAlertFiles(folders_.alerts_dir, st);
    if (total.alerts > 0 && alerts_erased_) alerts_erased_();
  }
  for (const Entry& e : list_folder(folders_.results_dir)) {
    if (st.stop_requested()) break;
    // Subfolders are cleaned one level deep only, and "report" is left out.
    if (e.type != fs::file_type::directory || iequals(e.name, "report")) continue;
    add(CleanOldResults(path_join(folders_.results_dir, e.name), kCleanAll, st));
    file_pause(st);
  }
  for (const std::string& folder : folders_.answer_dirs) {
    if (st.stop_requested()) break;
    // With the results flag masked off, .rsp files in the answer folders stay whatever their age.
    add(CleanOldResults(folder, kCleanAll & ~kCleanResults, st));
  }
  return total;
}

CleanCounts ResultCleaner::CleanOldResults(const std::string& folder, uint32_t flags, std::stop_token st) {
  CleanCounts counts;
  // Read once, so a settings change during the loop applies from the next folder on.
  const uint32_t days = days_.load();
  // Days 0x401E means 30 days, a limit of 2592000 seconds, with records removed too. 0x4000 alone
  // gives limit 0: no result is deleted, so no record goes either.
  const std::time_t limit = static_cast<std::time_t>(days & ~kDaysRemoveRecords) * 86400;
  const bool remove_records = (days & kDaysRemoveRecords) != 0 && tasks_ != nullptr;
  const std::time_t now = clock_.now();
  std::vector<proto::TaskPair> records;
  std::error_code ec;
  for (const Entry& e : list_folder(folder)) {
    // Leaving the loop here still lets the code after it drop the records of results already
    // deleted.
    if (st.stop_requested()) break;
    if (e.type != fs::file_type::regular) continue;
    const std::string path = path_join(folder, e.name);
    const std::string_view ext = extension(e.name);
    if (iequals(ext, "rsp")) {
      // The cheap tests come first, so a file is opened only when results can expire. fs::remove
      // is last, so counts and records follow actual deletions.
      if ((flags & kCleanResults) && limit > 0 && IsResultOld(path, now, limit) == 1 && fs::remove(path, ec)) {
        ++counts.results;
        proto::TaskPair pair;
        // A result whose name does not parse is still deleted, but no record is looked up for it.
        if (remove_records && ParseResultName(e.name, &pair.task_id, &pair.machine_id)) records.push_back(pair);
      }
    } else if ((iequals(ext, "xtmp") && (flags & kCleanAnswers)) || (iequals(ext, "rfl") && (flags & kCleanLists))) {
      FileTimes t;
      // Answer and list files expire by modification time against a fixed age, so they go even
      // when Days is 0.
      if (file_times(path, &t) && now - t.modified > kAnswerFileAge && fs::remove(path, ec)) ++counts.answers;
    }
    file_pause(st);
  }
  // One save of the running-task table for the whole folder.
  if (!records.empty()) counts.records = static_cast<size_t>(tasks_->RemoveActiveTasks(records));
  return counts;
}

size_t ResultCleaner::eraseAlertFiles(const std::string& alerts_dir, std::stop_token st) {
  const std::time_t limit = static_cast<std::time_t>(alert_days_.load()) * 1440 * 60;
  if (limit <= 0) return 0;
  const std::time_t now = clock_.now();
  size_t deleted = 0;
  std::error_code ec;
  for (const Entry& e : list_folder(alerts_dir)) {
    if (st.stop_requested()) break;
    if (e.type != fs::file_type::regular || !iequals(extension(e.name), "alert")) continue;
    const std::string path = path_join(alerts_dir, e.name);
    FileTimes t;
    // Birth time is preferred, so a later write does not prolong an alert's life. Unlike results,
    // an alert exactly at the limit already counts: 7 days means 604800 seconds or more.
    if (file_times(path, &t) && now - (t.born != 0 ? t.born : t.modified) >= limit) {
      const auto ini = IniTreeDb::Load(path);
      std::string level;
      // Only a file that loads and has a Level under [Alert] is deleted; another file with this
      // extension stays however old it is.
      if (ini && ini->GetValue("Alert", "Level", level) == 1 && fs::remove(path, ec)) ++deleted;
    }
    file_pause(st);
  }
  return deleted;
}

}  // namespace vr::cleaner
