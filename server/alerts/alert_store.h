// The server's alert store: the alert files of "Alerts", their per-machine
// counts, the alert list `alerts.dat` for the console, and the console's read,
// unread and delete marks.
//
// Alert file: the agents' format (docs/protocol.md, "Alert files"); the server
// adds [Extra] ReadByUser (0 or missing unread, -1 read) and Deleted (1).
//
// ParseAlertFile checks an alert file (a taken-in one with the sender's
// result, or one of the server's own): [General] Machine_ID (hexadecimal),
// Machine_name, Product_name, Date, Time and [Alert] Level and Subject are
// required; the address comes from the machine register when it knows the id,
// else from Machine_IP. An agent's alert with [General] Task has that result
// file fetched into "Task Results" under a new task id, and the key rewritten
// to the new path. Each valid alert is handed to the mail hook.
//
// WriteLocalAlert writes an alert of the server itself under the next number
// of `alert.count`, counts it, tells the console (8092) and parses it.
//
// Locking: one lock guards the count table and every change of an alert file
// (marks, deletes, the list's removal of deleted files, the scan); numbers are
// taken under the counter file's own lock. Callers: the intake thread, local
// alert threads, the maintenance thread and the dispatcher's handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.h"
#include "common/proto/alert_records.h"
#include "server/alerts/alert_count_table.h"

namespace vr {
class IniTreeDb;
}

namespace vr::alerts {

// What ParseAlertFile found; the caller sets machine_id and sender_ip (the
// announcing agent) before the call.
struct AlertParseResult {
  std::string machine_name;  // at most 63 characters
  std::string ip_text;       // "%d.%d.%d.%d"
  uint32_t machine_id = 0;   // in: the sender's registered id, which the file must name; out: the file's
  uint32_t sender_ip = 0;    // host order
  uint32_t level = 0;        // as read: 1 information, 2 warning, 3 critical, or another number
};

// A valid alert as it is handed on (to the mail notification).
struct ValidAlert {
  std::string path;
  std::string mail_subject;  // the level's prefix and the Subject
  AlertParseResult parsed;
};

struct AlertStoreContext {
  std::string alerts_dir;   // "Alerts"
  std::string temp_dir;     // "Temp"
  std::string results_dir;  // "Task Results"
  const Clock* clock = nullptr;
  std::string server_name = "Vestrel Duridovada Server";  // machine name of the server's alerts
  // The level prefixes of the mail subject (levels 1, 2, 3).
  std::string level_prefix[3] = {"Information : ", "Warning : ", "Critical : "};
  // The address the machine register holds for an id (nullopt: unknown id).
  std::function<std::optional<uint32_t>(uint32_t machine_id)> registered_address;
  // Fetches an agent's file (0 done); used for an alert's Task result.
  std::function<int32_t(uint32_t peer, const std::string& remote, const std::string& local)> fetch;
  // The next task id (under the task-id lock).
  std::function<std::optional<uint32_t>()> take_task_id;
  // [Alert] MaxDisplay of vrserver.ini (written with 1000 when missing).
  std::function<int32_t()> max_display;
  // 8092 to the logged-in console: machine id and name of a new alert.
  std::function<void(uint32_t machine_id, const std::string& name)> console_changed;
  // Each valid alert, after it was stored (the mail notification).
  std::function<void(const ValidAlert&)> on_valid_alert;
  std::function<bool()> stopping;  // the server's stop flag
  std::function<void(const std::string&)> log;
};

// The record of one stored alert file and what the list and the counts need.
struct StoredAlert {
  proto::AlertRecord record;  // level in the list's numbering (kNoStoredLevel when none)
  uint32_t level = 0;         // as read
  bool deleted = false;
  bool empty() const { return deleted || record.empty(); }
  bool unread() const { return record.read_by_user == 0; }
};

// The stored level of an alert whose Level is not 1, 2 or 3.
inline constexpr uint32_t kNoStoredLevel = 0xFFFFFFFFu;

// Mark and delete results.
enum : int32_t { kAlertMarkDone = 1, kAlertNoPath = -1, kAlertNotLoaded = -2 };

// The numbered text lines of an alert: each line of `text` (cut at line feeds,
// carriage returns kept, at most 1023 characters) as "\nLine%.4lu = \"%s\"".
std::string WriteAlertLines(std::string_view text);

class AlertStore {
 public:
  explicit AlertStore(AlertStoreContext ctx);

  // 1 valid (and handed on), 0 invalid, kAlertOfAnotherMachine when an agent's
  // alert names another machine (not 0) than `result->machine_id` (nothing handed on).
  // With `result` null the alert is the server's own and may not name a Task result.
  static constexpr int kAlertOfAnotherMachine = -2;
  int ParseAlertFile(const std::string& path, AlertParseResult* result);
  // Writes, counts and parses an alert of the server itself. Level 1-3 (other
  // values are written as critical). Result as ParseAlertFile; 0 when the file
  // cannot be written.
  int WriteLocalAlert(const std::string& product, uint32_t level, const std::string& subject,
                      const std::string& body, const std::string* machine_name, uint32_t machine_id,
                      uint32_t ipv4);
  // The next free alert number and its path: numbers whose file (or a file
  // being written under it) exists are skipped. nullopt when the counter fails.
  std::optional<std::string> TakeAlertPath();
  // Counts a taken-in alert as unread (machine id 0 is never counted).
  void CountNewAlert(const std::string& name, uint32_t machine_id, uint32_t level);

  // Rebuilds the counts from the folder.
  void ScanAlertFiles();
  // Writes alerts.dat for the machine ids of `filter` (empty: all). -1 the
  // output cannot be written; 1 the list stopped at MaxDisplay; 0 otherwise.
  int WriteAlertsFile(const std::string& path, std::span<const uint32_t> filter);
  int32_t MarkAlertRead(const std::string& path);
  int32_t MarkAlertUnread(const std::string& path);
  int32_t DeleteAlert(const std::string& path);
  // Deletes every alert file (one that cannot be deleted is marked Deleted),
  // then rescans. The number of files deleted.
  int PurgeAlerts();

  // The online-check mask of a machine (8091).
  uint32_t PresenceMask(uint32_t machine_id);
  // A copy of the counts (tests, diagnostics).
  std::optional<AlertCounts> Counts(uint32_t machine_id);

  // Reads the record of one alert file (nullopt when it cannot be loaded).
  static std::optional<StoredAlert> ReadStoredAlert(const std::string& path);

  const AlertStoreContext& context() const { return ctx_; }
  void log(const std::string& line) const;

 private:
  // The checked path of a console's alert: "<alerts>/%.8X.alert", a regular file.
  std::optional<std::string> console_alert_path(const std::string& path) const;
  int32_t load_console_alert(const std::string& path, std::unique_ptr<IniTreeDb>* db, StoredAlert* alert) const;
  int32_t set_read_mark(const std::string& path, bool read);
  std::vector<std::string> alert_files() const;
  bool stopping() const { return ctx_.stopping && ctx_.stopping(); }
  bool take_task_result(const std::string& path, const std::string& remote, AlertParseResult* result);

  const AlertStoreContext ctx_;
  std::mutex mu_;          // the count table and changes of alert files
  AlertCountTable counts_;  // guarded by mu_
};

}  // namespace vr::alerts
