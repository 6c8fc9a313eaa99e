// ConsoleContext: the state that the console's threads and pages share (the
// application object's fields): folders, the endpoint and the server link, the
// answers of the server requests, the client, group and task tables, and the
// small blocks the dispatcher fills for waiting dialogs (server time, update
// status, statistics answer).
//
// Nothing here depends on a user-interface library. One object per running
// console; tests make as many as they like.
//
// Threads: every field below sits in a group that says who may touch it:
//   set once at start   the folders and the log: made by the constructor,
//                       read by any thread after;
//   atomic              the link and the flags: any thread;
//   guarded by X        the answer slots, the tables (OwnedState: through
//                       read/update/snapshot only), the pending new task, the
//                       server name and the ini file: any thread, under X;
//   GUI thread only     the page state.
// The worker set is the last member, so the workers are joined before
// anything else is freed.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "common/base/owned_state.h"
#include "common/base/stop_waits.h"
#include "common/base/worker_pool.h"
#include "common/ini/ini_tree.h"
#include "common/port/log_file.h"
#include "common/proto/alert_records.h"
#include "common/proto/machine_records.h"
#include "common/proto/task_records.h"
#include "console/shell/core/task_creation.h"

struct QcommEndpoint;

namespace vr::console {

// Sizes of the shared text fields (path buffers of the system).
inline constexpr size_t kAnswerNameSize = 520;
inline constexpr size_t kAvsReportAnswerSize = 269;
inline constexpr size_t kUpdateStatusBlockSize = 1044;

// The kinds of server request whose answer the dispatcher stores and releases.
enum class RequestKind : int {
  kClients,            // 8060
  kClientProducts,     // 8062
  kGroups,             // 8070
  kSchedTasks,         // 9040
  kActiveTasks,        // 8181
  kAlerts,             // 8917
  kUpdateSettings,     // 30002
  kAvsReport,          // 31001 (269-byte answer)
  kAlertsEmail,        // 8947
  kTemplateCatalogue,  // 8182
  kTaskResults,        // 8910
  kTaskTemplate,       // 8905
  kNetList,            // 9210 and 9220 (its result)
  kActiveTasksDelete,  // 8918 (release only)
  kSetAlertsEmail,     // 8957 (its result)
  kCount
};

// The first byte of an answer slot that holds an order's {u32 result} (the
// four bytes follow, least significant first).
inline constexpr uint8_t kAnswerResultMark = 1;

// One kind's answer: the bytes the server's answer carried, and whether a
// request waits for it. The requester opens the slot before it sends, waits,
// and closes it when done; the dispatcher stores each answer and wakes the
// request that waits. An answer that comes while the slot is closed (a request
// that timed out or was stopped) wakes nobody, and the next request's open()
// forgets it, so it never passes for that request's answer.
class AnswerSlot {
 public:
  using Bytes = std::array<uint8_t, kAnswerNameSize>;
  using Deadline = std::chrono::steady_clock::time_point;

  // The requester, before it sends: forgets the previous answer; the next one
  // wakes this request.
  void open();
  // The requester, done with the answer (or given up on it).
  void close();
  // The requester: the answer that came since open() or since the last wait
  // took one (at once when it is already there); nothing when `stop` comes or
  // `deadline` passes first.
  [[nodiscard]] std::optional<Bytes> wait(const std::stop_token& stop, Deadline deadline);
  // The dispatcher: copy at most min(data size, field - 1) bytes as the new
  // answer (zero-filled behind it); then wake the request that waits. Returns
  // whether one waited.
  bool store_and_release(std::span<const uint8_t> data, size_t field_size = kAnswerNameSize);
  // Wake only (kinds without text). Returns whether a request waited.
  bool release();
  // The stored text, up to its first NUL.
  std::string text() const;
  // The stored bytes (the 31001 answer is a binary block).
  Bytes bytes() const;
  // How many waits began since open() (tests: a wait is under way once it
  // counts, and an answer stored then wakes it).
  int waits_begun() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any arrived_;
  Bytes answer_{};      // guarded by mutex_
  bool open_ = false;   // guarded by mutex_: a request waits for an answer
  bool ready_ = false;  // guarded by mutex_: an answer came that no wait took yet
  int waits_begun_ = 0;  // guarded by mutex_
};

// The console's closing flag: set when the main window closes and at exit,
// cleared when the administrator takes the close back. The requests' waits
// watch its token, so setting it ends them at once.
class ClosingFlag {
 public:
  bool load() const { return on_.load(); }
  void set(bool on);
  // Stopped while the flag is set; after the flag was cleared, a fresh token.
  std::stop_token token() const;

 private:
  std::atomic<bool> on_{false};
  mutable std::mutex mutex_;
  std::stop_source source_;  // guarded by mutex_
};

// Connection states: logged in, not connected, lost.
inline constexpr int32_t kConnected = 1;
inline constexpr int32_t kNotConnected = 0;
inline constexpr int32_t kConnectionLost = -1;  // also: a login or logoff is under way

// A block the dispatcher fills and a waiting dialog takes: each store wakes
// the waiter; a block that came before the waiter's forget() is not news.
template <size_t N>
class SignalledBlock {
 public:
  using Bytes = std::array<uint8_t, N>;

  // The dispatcher: `data` (N bytes at least; only the first N are kept)
  // becomes the latest block.
  void store(std::span<const uint8_t> data) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::memcpy(bytes_.data(), data.data(), std::min(data.size(), N));
      fresh_ = true;
      ++stored_;
    }
    stored_cv_.notify_all();
  }
  // The waiter, before it asks: what came earlier is not waited for.
  void forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    fresh_ = false;
  }
  // The waiter: the block stored since forget() or the last wait (at once when
  // one is there); nothing once `stop` comes.
  [[nodiscard]] std::optional<Bytes> wait(const std::stop_token& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiters_;
    const bool stored = stored_cv_.wait(lock, stop, [this] { return fresh_; });
    --waiters_;
    if (!stored) return std::nullopt;
    fresh_ = false;
    return bytes_;
  }
  Bytes bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  // How many blocks were stored, and whether a waiter waits (tests).
  uint64_t stored() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_;
  }
  bool waited_on() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiters_ > 0;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any stored_cv_;
  Bytes bytes_{};        // guarded by mutex_
  bool fresh_ = false;   // guarded by mutex_
  uint64_t stored_ = 0;  // guarded by mutex_
  int waiters_ = 0;      // guarded by mutex_
};

// Per-client antivirus statistics kept while the Clients page exists.
struct ClientAvStats {
  uint32_t machine_id = 0;
  std::string engines_version;
  uint32_t signature_count = 0;
};

// The tables of ConsoleContext::tables.
struct ClientTables {
  std::vector<proto::MachineRecord> clients;
  std::vector<proto::GroupRecord> groups;
  std::vector<ClientAvStats> av_stats;
};

// The settings import/export wizard's job.
struct SettingsJob {
  int32_t mode = 0;  // 1 export, 2 import
  uint32_t export_mask = 0;
  uint32_t import_mask = 0;
  uint32_t backup_mask = 0;
  std::string export_path;
  std::string import_path;
};

// The printing page header and footer (the registry store's page setup).
struct PageSetupValues {
  std::string header;
  std::string footer;
};

// A remembered sort of a tree: column and direction; column -1 = none. With
// the column widths the administrator chose (empty: the columns fit their
// contents at the first fill) and whether the stored layout was read
// (list_layout.h).
struct SortMemory {
  int32_t column = -1;
  int32_t direction = 0;
  std::vector<int32_t> widths{};
  bool loaded = false;
};

class ConsoleContext {
 public:
  // `program_folder`: the console's own folder (VR_HOME), with or without a
  // trailing '/'.
  explicit ConsoleContext(std::string program_folder);
  ~ConsoleContext();
  ConsoleContext(const ConsoleContext&) = delete;
  ConsoleContext& operator=(const ConsoleContext&) = delete;

  // ---- Set once at start: the folders (each ends in '/') ----
  const std::string& program_folder() const { return program_folder_; }
  const std::string& log_path() const { return log_path_; }                  // "kvtgui.log"
  const std::string& temp_folder() const { return temp_folder_; }            // "Temp/"
  const std::string& results_folder() const { return results_folder_; }      // "Task Results/"
  // The results of the server connected now: "Task Results/<%08X server
  // address>/" (servers reuse task and machine ids, so each keeps its own).
  std::string server_results_folder() const;
  const std::string& templates_folder() const { return templates_folder_; }  // "Task Templates/"
  const std::string& pending_folder() const { return pending_folder_; }      // "Pending Tasks/"
  // The cached task-template catalogue (temp folder + "taskstemplates.dat").
  std::string template_catalogue_path() const { return temp_folder_ + "taskstemplates.dat"; }
  const std::string& ini_path() const { return ini_path_; }  // "vrconsole.ini"

  // The console's log ("kvtgui.log"), echo off.
  LogFile& log() { return log_; }

  // ---- Atomic: the endpoint and the server link ----
  std::atomic<QcommEndpoint*> endpoint{nullptr};  // port 8300
  std::atomic<uint32_t> server_ipv4{0};
  std::atomic<int32_t> connection{kNotConnected};  // kConnected, kNotConnected, kConnectionLost
  std::atomic<uint32_t> console_id{0};             // "%08X" in answer file names
  bool connected() const { return connection.load() == kConnected; }
  // Guarded by name_mutex_.
  void set_server_name(std::string name);
  std::string server_name() const;

  // ---- Atomic: flags (the closing flag keeps its token under a lock of its own) ----
  ClosingFlag closing;            // set when the main window closes and at exit
  std::atomic<bool> stop{false};  // the dispatcher loop runs while false
  // Whether the console still runs: transfers give up once it closes.
  bool IsConsoleRunning() const { return !closing.load(); }
  std::atomic<bool> av_stats_changed{false};      // 25001
  std::atomic<bool> clients_page_active{false};   // RefreshClientAvIcon runs while set
  std::atomic<bool> client_poll_running{false};   // one poll of the client icons at a time
  std::atomic<bool> load_on_activation{true};
  std::atomic<uint32_t> new_task_wizard_flag{0};
  // Set when a request for the template catalogue failed: its cached copy may
  // be out of date and is not read until a request succeeds.
  std::atomic<bool> template_catalogue_stale{false};

  // ---- Guarded by each slot's lock: answers of the server requests ----
  AnswerSlot& answer(RequestKind kind) { return answers_[static_cast<size_t>(kind)]; }
  // Held by a request of that kind from its send to its fetched answer: a
  // second request of the kind waits for the first.
  std::mutex& request_lock(RequestKind kind) { return request_locks_[static_cast<size_t>(kind)]; }
  // 25003: the remote name of the packed statistics.
  AnswerSlot av_stats_answer;
  // Held by one statistics load from its 25002 to its unpacked file: the loads
  // share the answer and the files in the temp folder, so the Clients and
  // Antivirus Status pages loading at once would spoil each other's.
  StoppableMutex av_stats_lock;
  // 16010: the server's time (its first word), one request at a time.
  AnswerSlot server_time;
  std::mutex server_time_lock;
  // 50006: the update status block (its second word is the status code).
  SignalledBlock<kUpdateStatusBlockSize> update_status;

  // ---- Guarded by their own locks: the tables (common/base/owned_state.h) ----
  // The clients, groups and antivirus statistics the pages show: one lock for
  // the three, since a client names its group and a statistic its client.
  OwnedState<ClientTables> tables;
  OwnedState<std::vector<proto::ActiveTaskRecord>> active_tasks;
  OwnedState<std::vector<proto::SchedEventRecord>> sched_tasks;
  // Held by one result fetch at a time (GetFileAsync).
  StoppableMutex getfile_lock;
  // The new task whose 9010 waits for the server's answer (its own lock).
  PendingTaskCreation new_task;

  // ---- GUI thread only: page state ----
  // The clients the Alerts page shows alerts of.
  std::vector<uint32_t> alert_client_filter;
  SortMemory clients_sort, groups_sort, av_stats_sort;
  SettingsJob settings_job;
  PageSetupValues saved_page_setup;    // found at start, put back at exit (GUI thread)
  std::string settings_export_target;  // where the exported settings go

  // ---- Guarded by ini_mutex: the console's ini file, open while it runs ----
  std::unique_ptr<IniTreeDb> ini;
  std::mutex ini_mutex;  // held around each pass over `ini` from a worker

  // The workers of the dispatcher and the pages; joined first at destruction.
  WorkerPool& workers() { return workers_; }
  // How long the console waits for its workers at the end before it says so.
  static constexpr std::chrono::milliseconds kWorkerJoinLimit{5000};

 private:
  std::string program_folder_, log_path_, temp_folder_, results_folder_, templates_folder_, pending_folder_,
      ini_path_;
  LogFile log_;
  mutable std::mutex name_mutex_;
  std::string server_name_;
  std::array<AnswerSlot, static_cast<size_t>(RequestKind::kCount)> answers_;
  std::array<std::mutex, static_cast<size_t>(RequestKind::kCount)> request_locks_;
  WorkerPool workers_;  // last: destroyed (joined) first
};

}  // namespace vr::console
