// ServerRequests: how the pages ask the server for its data files and give it
// orders. A request sends one message to the server's port 8200; a request with
// an answer then waits on its kind's answer slot until the dispatcher has stored
// the server's answer (the remote name of a packed file), fetches that file over
// QFT into the temp folder, unpacks it there and returns the data file's path,
// or reads it into the context's tables.
//
// Runs on the calling thread (a page's worker, never the GUI thread): it waits
// for the network. One request of a kind is in flight at a time; a second one of
// the same kind waits for the first. Each request clears its kind's answer before
// it sends, so a failed or timed-out request never fetches an old answer, and
// fetches into an answer file of its own kind.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "common/proto/machine_records.h"
#include "common/proto/payloads.h"
#include "common/proto/task_records.h"
#include "common/proto/template_payloads.h"
#include "console/shell/core/avs_report.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"

namespace vr::console {

// How a request with an answer ended.
enum class RequestStep : int {
  kOk = 0,
  kSendFailed,    // the server did not take the message (its status was not 1)
  kTimedOut,      // no answer within the wait
  kFetchFailed,   // qft_getfile failed (or was stopped)
  kUnpackFailed,  // PackageExtract failed
  kOpenFailed,    // the data file cannot be read
  kNoFile,        // the server answered that it has no file ("file_not_transfered")
};

// The waits of the requests (tests shorten them).
struct RequestWaits {
  uint32_t list_ms = 20000;            // clients, groups, scheduler, templates, ...
  uint32_t active_tasks_ms = 120000;
  uint32_t alerts_ms = 180000;         // per wait, 20 of them
  int alerts_waits = 20;
  uint32_t long_ms = 600000;           // running-task deletion, network list
  uint32_t net_builder_ms = 3600000;
  uint32_t server_time_ms = 5000;
  uint32_t avs_pause_ms = 3000;  // before a client's status report is asked for
  uint32_t avs_wait_ms = 12000;  // per wait for its answer
  uint32_t update_ms = 5000;     // the local product's update settings (30001)
  uint32_t create_task_ms = 60000;  // the answer to a new task (9010)
};

// What RequestSetAlertsEmailFile and RequestNetBuilderRun return when the
// server's result did not come (not taken, no answer in time, an answer too
// short to hold one, or the request stopped).
inline constexpr int32_t kNoServerResult = INT32_MIN;

// The modes of the running-task deletions (8914-8916): 701 delete (the page
// refreshes itself after), 702 only refresh.
inline constexpr int kDeleteAndRefresh = 701;
inline constexpr int kDeleteRefreshOnly = 702;
// The server keeps at most this many characters of the import copy's path (a
// longer one would be cut and its fetch fail): RequestSettingsImport refuses it.
inline constexpr size_t kMaxImportCopyPath = 248;
inline constexpr int32_t kImportCopyPathTooLong = -22;
// An order whose payload cannot be coded (a text too long for its field):
// nothing was sent.
inline constexpr int32_t kNotCoded = -23;

// Fetches `remote` from the server into `local` on a worker of the context (the
// fetches of one console run one at a time) and gives `receiver`, on the GUI
// thread (ConsoleUi::run_on_gui), the local path and the fetch's result: 0
// fetched, a negative qft result, or -2 when it had not ended after `limit_ms`
// (the fetch goes on; nothing more is told). 1 started, 0 not (the console
// closes). `ui` outlives the context's workers.
int GetFileAsync(ConsoleContext& ctx, ConsoleUi& ui, const std::string& remote, const std::string& local,
                 std::function<void(const std::string& local, int32_t result)> receiver,
                 uint32_t limit_ms = 10000);

// "%d.%d.%d.%d", most significant byte first.
std::string FormatIpAddress(uint32_t value);
// The answer file of the console: temp folder + "%08X" (console id) + ".xtmp".
std::string FormatAnswerTempPath(const ConsoleContext& ctx);
// The answer file of one request kind: temp folder + "%08X_%02d.xtmp".
std::string FormatAnswerTempPath(const ConsoleContext& ctx, RequestKind kind);

// Compares two clients by a column (0 name, 1 group name, 2 IPv4 text, 3 state
// text, 4 agent version, 5 operating system), texts without case; `ascending`
// false reverses the result. Negative, 0 or positive.
// The group names come from `groups`.
int CompareClients(const std::vector<proto::GroupRecord>& groups, const proto::MachineRecord& a,
                   const proto::MachineRecord& b, int column, bool ascending);
// Stable sorts of lists (the client list by column, the group column's names
// from `groups`; the group list by name (0) or description (1)).
void SortClientList(const std::vector<proto::GroupRecord>& groups, std::vector<proto::MachineRecord>& clients,
                    int column, bool ascending);
void SortGroupList(std::vector<proto::GroupRecord>& groups, int column, bool ascending);

// Look-ups in the context's tables, each under the tables' lock (never call
// them from inside a read or update of ctx.tables: use the list forms there).
std::string GetClientNameById(const ConsoleContext& ctx, uint32_t machine_id);  // text 787 when unknown
uint32_t GetClientIpById(const ConsoleContext& ctx, uint32_t machine_id);       // 0 for id 0 or unknown
std::string GetGroupNameById(const ConsoleContext& ctx, uint32_t group_id);     // text 817 when unknown
std::string GetGroupNameById(const std::vector<proto::GroupRecord>& groups, uint32_t group_id);
// Clients of a group that have a machine id and neither deletion mark.
int CountGroupClients(const ConsoleContext& ctx, uint32_t group_id);
int CountGroupClients(const std::vector<proto::MachineRecord>& clients, uint32_t group_id);

class ServerRequests {
 public:
  // `ctx` and `ui` outlive the object. `stop` ends waits and transfers early
  // (a page's worker being stopped); the context's closing flag does as well.
  ServerRequests(ConsoleContext& ctx, ConsoleUi& ui, RequestWaits waits = {}, std::stop_token stop = {});

  // Progress of the fetches: (bytes received, file size).
  std::function<void(uint64_t, uint64_t)> on_progress;

  // The step where the last request of this object ended.
  RequestStep last_step() const { return last_step_; }
  // What went wrong in the last request of this object, in words: the server's
  // address, the file it named, the transfer's result and what to check.
  // Empty when it ended well.
  std::string failure_text() const;

  // 8060: machines.dat read and sorted by name; nullopt when it failed.
  std::optional<std::vector<proto::MachineRecord>> FetchMachinesList();
  // 8070: groups.dat read and sorted by name; nullopt when it failed.
  std::optional<std::vector<proto::GroupRecord>> FetchGroupsList();
  // The same, what was read replacing the clients (groups) of ctx.tables.
  // 1 done, 0 failed (the table then stays as it was).
  int RequestMachinesList();
  int RequestGroupsList();
  // The requests that give the data file's path (empty on failure).
  std::string RequestSchedTasksList();     // 9040 scheduler.dat
  std::string RequestActiveTasksList();    // 8181 activetasks.dat
  std::string RequestTaskTemplatesList();  // 8182 taskstemplates.dat
  std::string RequestAlertsEmailSettings();  // 8947 alerts_email.dat
  // 8917 with the machine ids to show (empty: all); alerts.dat.
  std::string RequestAlertsList(std::span<const uint32_t> machine_ids);
  // 9210: netlist.dat; *still_running set (and "" returned) while the server's
  // discovery runs (its answer "STILL_ACTIVE", result 259 of the callers).
  std::string RequestNetListFile(bool* still_running);
  // 8061: the client's product list unpacked into the temp folder (its path,
  // the package member's name there, in *path); 1 or 0 (0 also when the client
  // has none: last_step() kNoFile).
  int RequestClientProducts(uint32_t machine_id, std::string* path = nullptr);
  // 8910: a task result (the name below the server's "Task Results"): of the
  // package only the result file ("%08x%08x.rsp") is kept, in the results
  // folder; 1 when it is there, else 0.
  int RequestTaskResults(const std::string& result_name);
  // 8905: a template unpacked into the temp folder; 1 or 0.
  int RequestTaskTemplate(const std::string& template_name);
  // 8918 with a file's path: 1 when the server's answer came.
  int RequestActiveTasksDelete(const std::string& list_path);
  // 8957 / 9220 with a file's path: the server's result (8957: 1 applied;
  // 9220: 0 applied), or kNoServerResult when no answer holding one came.
  int32_t RequestSetAlertsEmailFile(const std::string& path);
  int32_t RequestNetBuilderRun(const std::string& request_path);
  // 16010: the server's time (seconds since 1970), 0 when none came.
  uint32_t RequestServerTime();
  // 8186: a new task's file; -1 for a name shorter than 2 characters (nothing
  // sent), else 1 when the server took it and 0 otherwise.
  int SendNewTaskMessage(const std::string& task_file);
  // 9010: a new task's event head and the path of its task file (fetched by
  // the server from this machine); 1 when the server took it, else 0. The
  // answer comes later as 9010 (PendingTaskCreation).
  int SendSchedCreate(const proto::SchedEventRecord& head, const std::string& task_file);
  // The scheduler's orders: 9020 with a task id; with a whole record 9030 (a
  // new name), 9050 (new properties), 9060 (run now). 1 when the server took
  // it, else 0.
  int SendSchedDelete(uint32_t task_id);
  int SendSchedRename(const proto::SchedEventRecord& record);
  int SendSchedProperties(const proto::SchedEventRecord& record);
  int SendSchedRunNow(const proto::SchedEventRecord& record);
  // One file from the server into `local_path`; qft_getfile's result (0 fetched).
  int32_t GetServerFile(const std::string& remote_name, const std::string& local_path);

  // 31001: a client's antivirus status report. A pause of avs_pause_ms comes
  // first, in which the caller may still cancel without anything being sent;
  // then the request and waits of avs_wait_ms for this machine's answer (an
  // answer for another machine starts a fresh wait). The package is unpacked
  // into Temp/"%08X_avs"/ (machine id), the report found under the name its
  // list gives, and its "images\" references removed (written back
  // atomically). Returns the server's status 0 or 3 with the report's path in
  // *report_path, the server's other statuses, or an AvsReportResult, each of
  // those with an empty path. The object's stop token cancels (the pause, the
  // wait and the fetch end at once), and so does the console's closing.
  int RequestAvsReportFile(uint32_t machine_id, std::string* report_path);

  // 30001: the local product's update settings, the package's one member
  // (didoro.ini) unpacked into Temp; its path, or "" (log lines
  // "LIVEGUI: reqdidoroinifile: err2" to "err5" and "... all done ok.").
  std::string reqdidoroinifile();
  // 50003, run by the dispatcher on a worker: the update list that the message
  // names is fetched into Temp ("updatelst_s..."), the user chooses
  // (ConsoleUi::ask_update_list) and 50004 carries the path of a file of the
  // chosen updates ("updatelst_c...": [General] UpdateProdsNum, [Product%d]
  // ProductUpdate), or no data after Cancel or a failed fetch. 1 chosen and
  // sent, 0 nothing chosen (50004 sent without data), -1 the server did not
  // take 50004.
  int RequestUpdateList(const std::string& remote_name);

  // ---- Orders without an answer file: the server's status, or as said ----
  // 8922 "%08X 1" (the settings job's export mask, mode 1); the export's target
  // becomes the settings job's export path. 1 started, -1 the server has no
  // import/export tool.
  int32_t RequestSettingsExport();
  // 8925 "%08X 2 <Temp/import.vrk>" after the settings job's import file was
  // copied there; -21 when the copy fails, kImportCopyPathTooLong when the
  // copy's path is longer than the server keeps (nothing sent either way).
  int32_t RequestSettingsImport();
  // 8914 / 8915 / 8916 after the question (texts 778 / 781 / 784, caption 779):
  // -1 No; 1 for mode 702 (nothing sent); else the order, its log line (780 /
  // 783 / 786) and 2, or 0 when the server did not take it.
  int RequestDeleteRunningTasks(int mode);
  int RequestDeleteFinishedTasks(int mode);
  int RequestDeleteFailedTasks(int mode);
  // 8183 with a request file's path (2 to 2044 characters, else -1, nothing sent).
  int RequestImportClientTemplates(const std::string& request_path);
  // 8927 / 8937 / 8940 with an alert's path: 1 when the server answered 1
  // (done), else 0; -1 without a path (nothing sent).
  int RequestMarkAlertRead(const std::string& alert);
  int RequestMarkAlertUnread(const std::string& alert);
  int RequestDeleteAlerts(const std::string& alerts);
  // 8943: every alert of the server deleted; 1 when the server took it, else 0.
  int RequestPurgeAlerts();
  // 8958: test alerts; when the server does not take it, text 821 in a box.
  int RequestTestEmailSettings();
  // 9065: the task again on one machine (name and text cut to 255 bytes each).
  int RequestRunTaskAgain(uint32_t task_id, uint32_t machine_id, const std::string& name,
                          const std::string& text);

  // ---- Plain orders: the server's status (its answer code; a negative qcomm
  // code when it did not answer) ----
  // Clients and groups: 8120 with the machine id alone, 8120 with the whole
  // record; 8135 (the record carries the new group id), 8136; 8081, 8082, 8137
  // with the group's record.
  int32_t RequestDeleteClientById(uint32_t machine_id);
  int32_t RequestDeleteClientRecord(const proto::MachineRecord& client);
  int32_t RequestClientJoinGroup(const proto::MachineRecord& client);
  int32_t RequestClientLeaveGroup(const proto::MachineRecord& client);
  int32_t RequestNewGroup(const proto::GroupRecord& group);
  int32_t RequestDeleteGroup(const proto::GroupRecord& group);
  int32_t RequestModifyGroup(const proto::GroupRecord& group);
  // 8138 a deleted client back; 8121 a deleted client gone for good.
  int32_t RequestRestoreDeletedClient(const proto::MachineRecord& client);
  int32_t RequestDeleteClientForGood(const proto::MachineRecord& client);
  // 25002: the clients' antivirus statistics (its file is named by 25003).
  int32_t RequestAvStats();
  // 8005 / 8180 with a task and machine.
  int32_t RequestStopTask(const proto::TaskPair& task);
  int32_t RequestTaskStatus(const proto::TaskPair& task);
  // Task templates: 8911 with the template's plain file name; 8921 with its
  // file name (the answer is the next copy's number); 8919 / 8920 with the
  // source's file name and the new name, kNotCoded (nothing sent) when a text
  // is too long for its length field.
  int32_t RequestDeleteTaskTemplate(const std::string& file_name);
  int32_t RequestTemplateCopyNumber(const std::string& file_name);
  int32_t RequestCopyTaskTemplate(const proto::TemplateNameRequest& request);
  int32_t RequestRenameTaskTemplate(const proto::TemplateNameRequest& request);
  // Reports: 10099 a report's file name (1: the server has one of that name);
  // 10079 the path of a report job's file; 10070 the folders scanned again
  // (their list comes as a notice); 10074, 10076, 10077 a folder by name;
  // 10075 its old and new name; 10093 / 10094 the path of a list file of
  // reports (repdel.tmp / repmov.tmp).
  int32_t RequestReportFileExists(const std::string& file_name);
  int32_t RequestMakeReport(const std::string& job_path);
  int32_t RequestReportFolderScan();
  int32_t RequestNewReportFolder(const std::string& name);
  int32_t RequestRenameReportFolder(const std::string& old_name, const std::string& new_name);
  int32_t RequestDeleteReportFolder(const std::string& name);
  int32_t RequestEmptyReportFolder(const std::string& name);
  int32_t RequestDeleteReports(const std::string& list_path);
  int32_t RequestMoveReports(const std::string& list_path);
  // The days results (20002, the answer also holding the deletion flag) and
  // alerts (20004) are kept, as the server's answer; 20001 / 20003 set them.
  int32_t RequestResultRetention();
  int32_t RequestAlertRetention();
  int32_t RequestSetResultRetention(uint32_t word);
  int32_t RequestSetAlertRetention(uint32_t days);
  // The update service: 30003 its settings file, 30004 automatic updates on or
  // off, 50000 a check for updates now.
  int32_t RequestSetUpdateSettings(const proto::UpdateSettingsPath& settings);
  int32_t RequestAutomaticUpdate(bool on);
  int32_t RequestUpdateCheck();
  // Before a settings export: whether the server has data of a backup category
  // (its bit of the backup mask), 9300-9335 with a zero word; kNotCoded
  // (nothing sent) for a category the server is not asked about.
  int32_t RequestExportCheck(uint32_t category_bit);
  // The message RequestExportCheck sends for a category, 0 for none.
  static uint32_t ExportCheckMessage(uint32_t category_bit);

 private:
  // The request pattern up to the unpacked answer: lock the kind, open its
  // answer slot, send, wait (`waits` times `wait_ms` at most; the stop token
  // and the console's closing end the wait at once), fetch, unpack.
  // `first_member`, when given, receives the name of the package's first member;
  // `dest_folder`, when given, is where the package is unpacked (else Temp);
  // `answer_bytes`, when given, receives the answer as it came.
  RequestStep ask(RequestKind kind, uint32_t msg_id, std::span<const uint8_t> payload, uint32_t wait_ms, int waits,
                  bool fetch, std::string* first_member = nullptr, const std::string* dest_folder = nullptr,
                  AnswerSlot::Bytes* answer_bytes = nullptr);
  // The request pattern that returns a data file's path.
  // The request pattern of an order whose answer is its {u32 result}.
  int32_t ask_for_result(RequestKind kind, uint32_t msg_id, const std::string& path, uint32_t wait_ms);
  std::string ask_for_file(RequestKind kind, uint32_t msg_id, std::span<const uint8_t> payload, uint32_t wait_ms,
                           const char* file_name, int waits = 1);
  int32_t send(uint32_t msg_id, std::span<const uint8_t> payload);
  // `text` (the string table's line) and failure_text() as one log line.
  void log_failure(const std::string& text);
  // An order with a text payload (NUL-terminated): 1 taken, 0 not.
  int send_text(uint32_t msg_id, const std::string& text);
  // A scheduler order with a whole record: 1 taken, 0 not.
  int send_sched_event(uint32_t msg_id, const proto::SchedEventRecord& record);
  // The running-task deletions: the question, then the order.
  int delete_tasks(uint32_t msg_id, uint32_t question, uint32_t log_text, int mode);
  bool stopping() const;

  ConsoleContext& ctx_;
  ConsoleUi& ui_;
  RequestWaits waits_;
  std::stop_token stop_;
  RequestStep last_step_ = RequestStep::kOk;
  // Of the last request: its message, the file the server named and the
  // fetch's result (for failure_text()).
  uint32_t last_msg_ = 0;
  std::string last_answer_;  // the answer's text (a remote name, or "STILL_ACTIVE")
  std::string last_remote_;
  int32_t last_fetch_rc_ = 0;
};

}  // namespace vr::console
