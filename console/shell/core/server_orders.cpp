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

std::vector<uint8_t> with_nul(const std::string& text) {
  std::vector<uint8_t> payload(text.begin(), text.end());
  payload.push_back(0);
  return payload;
}

std::string settings_text(uint32_t mask, int mode) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08X %d", mask, mode);
  return buf;
}

}  // namespace

int ServerRequests::send_text(uint32_t msg_id, const std::string& text) {
  return send(msg_id, with_nul(text)) == proto::kStatusOk ? 1 : 0;
}

int32_t ServerRequests::RequestSettingsExport() {
  ctx_.settings_export_target = ctx_.settings_job.export_path;
  return send(proto::kMsgExportSettings, with_nul(settings_text(ctx_.settings_job.export_mask, 1)));
}

int32_t ServerRequests::RequestSettingsImport() {
  // The server fetches the backup from this machine's Temp, under a name of ours.
  const std::string copy = ctx_.temp_folder() + "import.vrk";
  if (copy.size() > kMaxImportCopyPath) {
    ctx_.log().log_stamped("CONSOLE: the settings backup copy's path %s is too long for the server.",
                           copy.c_str());
    return kImportCopyPathTooLong;
  }
  std::error_code ec;
  if (ctx_.settings_job.import_path.empty() ||
      !std::filesystem::copy_file(ctx_.settings_job.import_path, copy,
                                  std::filesystem::copy_options::overwrite_existing, ec)) {
    ctx_.log().log_stamped("CONSOLE: the settings backup could not be copied to %s.", copy.c_str());
    return -21;
  }
  return send(proto::kMsgImportSettings, with_nul(settings_text(ctx_.settings_job.import_mask, 2) + " " + copy));
}

int ServerRequests::delete_tasks(uint32_t msg_id, uint32_t question, uint32_t log_text, int mode) {
  if (!ui_.ask_yes_no(LoadResCString(question), LoadResCString2(kTextNewTaskDelete))) return -1;
  if (mode == kDeleteRefreshOnly) return 1;
  // The log says it only once the server has taken the order.
  if (send(msg_id, {}) != proto::kStatusOk) return 0;
  ctx_.log().log_stamped("%s", LoadResText(log_text));
  return 2;
}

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

int ServerRequests::RequestImportClientTemplates(const std::string& request_path) {
  if (request_path.size() < 2 || request_path.size() > kMaxRequestPath) return -1;
  return send_text(proto::kMsgRequestImportTaskTemplates, request_path);
}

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

int ServerRequests::RequestPurgeAlerts() { return send(proto::kMsgAlertsPurge, {}) == proto::kStatusOk ? 1 : 0; }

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
  m.name = name.substr(0, fit_text_length(name, kRunAgainField));
  m.text = text.substr(0, fit_text_length(text, kRunAgainField));
  return send(proto::kMsgRunTaskAgain, proto::encode_run_task_again(m)) == proto::kStatusOk ? 1 : 0;
}

std::string ServerRequests::reqdidoroinifile() {
  // The package's one member is the settings file, under the name its writer gave it.
  std::string member;
  const RequestStep step = ask(RequestKind::kUpdateSettings, proto::kMsgRequestUpdateIni, {}, waits_.update_ms, 1,
                               true, &member);
  const char* outcome = nullptr;
  switch (step) {
    case RequestStep::kOk: break;
    case RequestStep::kSendFailed: outcome = "err2"; break;
    case RequestStep::kTimedOut: outcome = "err3"; break;
    case RequestStep::kUnpackFailed: outcome = "err5"; break;
    default: outcome = "err4"; break;  // nothing to fetch, or the fetch failed
  }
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
