// The console's orders to the server that wait for no data file (each sends one
// message and reports whether the server took it) and the update-settings
// request of the local product (see server_requests.h).
#include <cstdio>
#include <filesystem>
#include <vector>

#include "common/base/bytes.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

namespace {

// The longest path the server takes in a message.
constexpr size_t kMaxRequestPath = 2044;
// The run-again texts are 256-character fields of the system.
constexpr size_t kRunAgainField = 256;

// Writes the mask as eight upper-case hexadecimal digits and the mode in decimal, so mask 0x1F
// with mode 1 becomes "0000001F 1". The longest text, eight digits, a space and an
// eleven-character int, fits the buffer with its NUL. The export order passes mode 1; the import
// order passes mode 2 and appends a path.
std::string settings_text(uint32_t mask, int mode) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08X %d", mask, mode);
  return buf;
}

}  // namespace

// Turns the send status into 1 (taken) or 0 (not taken). Callers keep -1 for input they refuse
// themselves, before anything is sent.
int ServerRequests::send_text(uint32_t msg_id, const std::string& text) {
  return send(msg_id, proto::encode_path(text)) == proto::kStatusOk ? 1 : 0;
}

// Returns the raw status of the send, to be compared with kStatusOk, and not the 1 or 0 of
// send_text.
int32_t ServerRequests::RequestSettingsExport() {
  // The target is set before the order goes out, so it is in place however soon the server
  // announces the archive.
  ctx_.settings_export_target = ctx_.settings_job.export_path;
  return send(proto::kMsgExportSettings, proto::encode_path(settings_text(ctx_.settings_job.export_mask, 1)));
}

// The result mixes two local codes, kImportCopyPathTooLong and -21, with the raw send status. With
// either local code nothing was sent.
int32_t ServerRequests::RequestSettingsImport() {
  // The server fetches the backup from this machine's Temp, under a name of ours.
  const std::string copy = ctx_.temp_folder() + "import.vrk";
  // Checked before the copy, so a path that is too long leaves no file in Temp.
  if (copy.size() > kMaxImportCopyPath) {
    ctx_.log().log_stamped("CONSOLE: the settings backup copy's path %s is too long for the server.",
                           copy.c_str());
    return kImportCopyPathTooLong;
  }
  std::error_code ec;
  // An empty import path fails here without touching the disk. Overwriting is needed because the
  // copy has one fixed name: with the copy of an earlier import still in place, copy_file would
  // fail without it. The overload with `ec` reports errors by returning false.
  if (ctx_.settings_job.import_path.empty() ||
      !std::filesystem::copy_file(ctx_.settings_job.import_path, copy,
                                  std::filesystem::copy_options::overwrite_existing, ec)) {
    ctx_.log().log_stamped("CONSOLE: the settings backup could not be copied to %s.", copy.c_str());
    return -21;
  }
  // For mask 0x1F the text is "0000001F 2 ", then the path of the copy. The path comes last, after
  // two fields that hold no spaces themselves.
  return send(proto::kMsgImportSettings, proto::encode_path(settings_text(ctx_.settings_job.import_mask, 2) + " " + copy));
}

// Shared body of the bulk deletes. Returns -1 when the user says no, 0 when the server did not
// take the order, 1 when the user agreed but the mode is kDeleteRefreshOnly, and 2 when the server
// took it. The caller is held up until the question is answered.
int ServerRequests::delete_tasks(uint32_t msg_id, uint32_t question, uint32_t log_text, int mode) {
  if (!ui_.ask_yes_no(LoadResCString(question), LoadResCString2(kTextNewTaskDelete))) return -1;
  // Tested after the question, so the user is asked in this mode too, but no message is sent and
  // no log line written.
  if (mode == kDeleteRefreshOnly) return 1;
  // The log says it only once the server has taken the order.
  if (send(msg_id, {}) != proto::kStatusOk) return 0;
  ctx_.log().log_stamped("%s", LoadResText(log_text));
  return 2;
}

// This and the next two methods differ only in message, question and log line; the result codes
// are those of delete_tasks.
int ServerRequests::RequestDeleteRunningTasks(int mode) {
  return delete_tasks(proto::kMsgDeleteRunningTasks, kTextReallyWantDeleteAllRunning, kTextDeletedAllRunningTasks,
                      mode);
}

int ServerRequests::RequestDeleteFinishedTasks(int mode) {
  return delete_tasks(proto::kMsgDeleteFinishedTasks, kTextReallyWantDeleteAllFinsihed, kTextDeletedAllFinishedTasks,
                      mode);
}

int ServerRequests::RequestDeleteFailedTasks(int mode) {
  return delete_tasks(proto::kMsgDeleteFailedTasks, kTextReallyWantDeleteAllFailed, kTextDeletedAllFailedTasks, mode);
}

// Paths of 2 to 2044 characters pass; one of 2045 gives -1 and nothing is sent. A 0 means that the
// send itself failed.
int ServerRequests::RequestImportClientTemplates(const std::string& request_path) {
  if (request_path.size() < 2 || request_path.size() > kMaxRequestPath) return -1;
  return send_text(proto::kMsgRequestImportTaskTemplates, request_path);
}

// An empty text gives -1 without a message, as in the two methods that follow, so a caller can
// tell it from a failed send (0).
int ServerRequests::RequestMarkAlertRead(const std::string& alert) {
  if (alert.empty()) return -1;
  return send_text(proto::kMsgAlertsMarkRead, alert);
}

int ServerRequests::RequestMarkAlertUnread(const std::string& alert) {
  if (alert.empty()) return -1;
  return send_text(proto::kMsgAlertsMarkUnread, alert);
}

int ServerRequests::RequestDeleteAlerts(const std::string& alerts) {
  if (alerts.empty()) return -1;
  return send_text(proto::kMsgAlertsDelete, alerts);
}

// Unlike the bulk task deletes, this sends at once without a question; a confirmation has to come
// from the caller.
int ServerRequests::RequestPurgeAlerts() { return send(proto::kMsgAlertsPurge, {}) == proto::kStatusOk ? 1 : 0; }

// A 1 says only that the server took the order, not that a mail arrived. The box appears only when
// the order was not taken.
int ServerRequests::RequestTestEmailSettings() {
  if (send(proto::kMsgServerAlertTest, {}) == proto::kStatusOk) return 1;
  ui_.show_box(LoadResCString(kTextCouldNotTestEmailSettings), LoadResCString2(kTextConsoleTitle), BoxIcon::kError);
  return 0;
}

int ServerRequests::RequestRunTaskAgain(uint32_t task_id, uint32_t machine_id, const std::string& name,
                                        const std::string& text) {
  proto::RunTaskAgain m;
  m.task_id = task_id;
  m.machine_id = machine_id;
  // Both texts are cut to the length fit_text_length allows for a 256-character field. A longer
  // text is shortened without notice and the order still goes out.
  m.name = name.substr(0, fit_text_length(name, kRunAgainField));
  m.text = text.substr(0, fit_text_length(text, kRunAgainField));
  return send(proto::kMsgRunTaskAgain, proto::encode_run_task_again(m)) == proto::kStatusOk ? 1 : 0;
}

// Sends the bare id under the same message as RequestDeleteClientRecord, which sends a whole
// machine record; the two payload forms must not be mixed up.
int32_t ServerRequests::RequestDeleteClientById(uint32_t machine_id) {
  return send(proto::kMsgMarkClientDeleted, proto::encode_u32(machine_id));
}

int32_t ServerRequests::RequestDeleteClientRecord(const proto::MachineRecord& client) {
  return send(proto::kMsgMarkClientDeleted, proto::encode_machine(client));
}

// Only the record is sent, so the group meant must already be in it. The result is the raw send
// status, as in the group orders below.
int32_t ServerRequests::RequestClientJoinGroup(const proto::MachineRecord& client) {
  return send(proto::kMsgClientJoinGroup, proto::encode_machine(client));
}

int32_t ServerRequests::RequestClientLeaveGroup(const proto::MachineRecord& client) {
  return send(proto::kMsgClientLeaveGroup, proto::encode_machine(client));
}

// The console's own group table is not changed here; RequestGroupsList replaces it with what the
// server then reports.
int32_t ServerRequests::RequestNewGroup(const proto::GroupRecord& group) {
  return send(proto::kMsgAddGroup, proto::encode_group(group));
}

int32_t ServerRequests::RequestDeleteGroup(const proto::GroupRecord& group) {
  return send(proto::kMsgDeleteGroup, proto::encode_group(group));
}

// The whole record goes out, not just the changed fields, so the caller must fill in the unchanged
// ones too.
int32_t ServerRequests::RequestModifyGroup(const proto::GroupRecord& group) {
  return send(proto::kMsgModifyGroup, proto::encode_group(group));
}

int32_t ServerRequests::RequestRestoreDeletedClient(const proto::MachineRecord& client) {
  return send(proto::kMsgRestoreDeletedClient, proto::encode_machine(client));
}

int32_t ServerRequests::RequestDeleteClientForGood(const proto::MachineRecord& client) {
  return send(proto::kMsgRestoreClient, proto::encode_machine(client));
}

// Does not wait for the figures: the status tells only whether the request was taken.
int32_t ServerRequests::RequestAvStats() { return send(proto::kMsgGetAvStats, {}); }

int32_t ServerRequests::RequestStopTask(const proto::TaskPair& task) {
  return send(proto::kMsgStopTask, proto::encode_task_pair(task));
}

int32_t ServerRequests::RequestTaskStatus(const proto::TaskPair& task) {
  return send(proto::kMsgQueryTaskStatus, proto::encode_task_pair(task));
}

int32_t ServerRequests::RequestDeleteTaskTemplate(const std::string& file_name) {
  return send(proto::kMsgDeleteTaskTemplate, proto::encode_path(file_name));
}

int32_t ServerRequests::RequestTemplateCopyNumber(const std::string& file_name) {
  return send(proto::kMsgTaskTemplateNextCopy, proto::encode_path(file_name));
}

// Copy and rename share one encoder and differ in the digit constant, the final flag and the
// message.
int32_t ServerRequests::RequestCopyTaskTemplate(const proto::TemplateNameRequest& request) {
  const auto payload = proto::encode_template_name_request(request, proto::kTemplateCopyDigits, true);
  // An empty payload means the encoder could not code the request, so kNotCoded is returned and
  // nothing is sent.
  return payload.empty() ? kNotCoded : send(proto::kMsgTaskTemplateCopy, payload);
}

int32_t ServerRequests::RequestRenameTaskTemplate(const proto::TemplateNameRequest& request) {
  const auto payload = proto::encode_template_name_request(request, proto::kTemplateRenameDigits, false);
  return payload.empty() ? kNotCoded : send(proto::kMsgTaskTemplateRename, payload);
}

int32_t ServerRequests::RequestReportFileExists(const std::string& file_name) {
  return send(proto::kMsgReportFileExists, proto::encode_path(file_name));
}

int32_t ServerRequests::RequestMakeReport(const std::string& job_path) {
  return send(proto::kMsgReportMake, proto::encode_path(job_path));
}

int32_t ServerRequests::RequestReportFolderScan() { return send(proto::kMsgReportScanFolders, {}); }

int32_t ServerRequests::RequestNewReportFolder(const std::string& name) {
  return send(proto::kMsgReportNewFolder, proto::encode_path(name));
}

// Both names travel in one payload, the old one first; swapping the arguments would ask for the
// opposite rename.
int32_t ServerRequests::RequestRenameReportFolder(const std::string& old_name, const std::string& new_name) {
  return send(proto::kMsgReportRenameFolder, proto::encode_rename_folder({old_name, new_name}));
}

int32_t ServerRequests::RequestDeleteReportFolder(const std::string& name) {
  return send(proto::kMsgReportDeleteFolder, proto::encode_path(name));
}

int32_t ServerRequests::RequestEmptyReportFolder(const std::string& name) {
  return send(proto::kMsgReportEmptyFolder, proto::encode_path(name));
}

// Sends the path alone; nothing here opens the file or checks that it exists.
int32_t ServerRequests::RequestDeleteReports(const std::string& list_path) {
  return send(proto::kMsgReportDeleteFiles, proto::encode_path(list_path));
}

int32_t ServerRequests::RequestMoveReports(const std::string& list_path) {
  return send(proto::kMsgReportMoveFiles, proto::encode_path(list_path));
}

int32_t ServerRequests::RequestResultRetention() { return send(proto::kMsgGetResultRetention, {}); }

int32_t ServerRequests::RequestAlertRetention() { return send(proto::kMsgGetAlertRetention, {}); }

// The word is passed on unchanged and without a range check.
int32_t ServerRequests::RequestSetResultRetention(uint32_t word) {
  return send(proto::kMsgSetResultRetention, proto::encode_u32(word));
}

int32_t ServerRequests::RequestSetAlertRetention(uint32_t days) {
  return send(proto::kMsgSetAlertRetention, proto::encode_u32(days));
}

int32_t ServerRequests::RequestSetUpdateSettings(const proto::UpdateSettingsPath& settings) {
  return send(proto::kMsgSetUpdateSettingsPath, proto::encode_update_settings_path(settings));
}

int32_t ServerRequests::RequestAutomaticUpdate(bool on) {
  return send(proto::kMsgAutomaticUpdate, proto::encode_u32(on ? 1u : 0u));
}

int32_t ServerRequests::RequestUpdateCheck() { return send(proto::kMsgLiveCheckUpdate, {}); }

// Expects exactly one bit. A combined value such as 0x3, or a bit without a check such as 0x8,
// falls to the default and gives 0, which callers treat as "no message".
uint32_t ServerRequests::ExportCheckMessage(uint32_t category_bit) {
  switch (category_bit) {
    case 0x1: return proto::kMsgExportHasClients;
    case 0x2: return proto::kMsgExportHasTaskTemplates;
    case 0x4: return proto::kMsgExportTaskCount;
    case 0x20: return proto::kMsgExportHasAlerts;
    case 0x40: return proto::kMsgExportHasAlertMail;
    case 0x80: return proto::kMsgExportHasReports;
    case 0x400: return proto::kMsgExportHasNetFilters;
    default: return 0;
  }
}

// A mask of several categories has to be asked bit by bit: 0x4 sends kMsgExportTaskCount, while
// 0x8 returns kNotCoded and sends nothing.
int32_t ServerRequests::RequestExportCheck(uint32_t category_bit) {
  const uint32_t msg_id = ExportCheckMessage(category_bit);
  return msg_id == 0 ? kNotCoded : send(msg_id, proto::encode_u32(0));
}

// Blocks until the settings file is fetched and unpacked. Returns its full path in Temp, or ""
// after logging a short error code.
std::string ServerRequests::reqdidoroinifile() {
  // The package's one member is the settings file, under the name its writer gave it.
  std::string member;
  // One wait of update_ms with the fetch switched on; `ask` unpacks into Temp and leaves the name
  // of the first member in `member`.
  const RequestStep step = ask(RequestKind::kUpdateSettings, proto::kMsgRequestUpdateIni, {}, waits_.update_ms, 1,
                               true, &member);
  // Stays null as long as nothing has failed.
  const char* outcome = nullptr;
  switch (step) {
    case RequestStep::kOk: break;
    case RequestStep::kSendFailed: outcome = "err2"; break;
    case RequestStep::kTimedOut: outcome = "err3"; break;
    case RequestStep::kUnpackFailed: outcome = "err5"; break;
    default: outcome = "err4"; break;  // nothing to fetch, or the fetch failed
  }
  // `ask` can succeed and still leave the name empty, when the package could not be listed. The
  // path returned below would then be the bare Temp folder, so this counts as an unpack failure,
  // and last_step_ is changed to match for failure_text.
  if (outcome == nullptr && member.empty()) {
    last_step_ = RequestStep::kUnpackFailed;
    outcome = "err5";
  }
  if (outcome != nullptr) {
    ctx_.log().log_stamped("LIVEGUI: reqdidoroinifile: %s", outcome);
    return {};
  }
  ctx_.log().log_stamped("LIVEGUI: reqdidoroinifile: all done ok.");
  return ctx_.temp_folder() + member;
}

}  // namespace vr::console
