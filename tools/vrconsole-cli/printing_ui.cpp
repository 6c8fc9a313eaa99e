// The windowless ConsoleUi of the listen tool: one output line per call.
#include "tools/vrconsole-cli/printing_ui.h"

#include <cstdio>

#include "tools/vrconsole-cli/message_text.h"

namespace vr::console_cli {

// Each line is written under the lock, so calls from several threads cannot mix their text, and
// flushed so that a reader on a pipe sees it at once. The same mutex guards the login fields and
// is not recursive: never call this while holding it.
void PrintingUi::print(const std::string& line) {
  std::lock_guard<std::mutex> l(mutex_);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The three values change under one lock, so a dialog never sees a new server with an old
// password. `answers` is the number of connect dialogs to be accepted before they are cancelled.
void PrintingUi::set_login(const std::string& server, const std::string& password, int answers) {
  std::lock_guard<std::mutex> l(mutex_);
  server_ = server;
  password_ = password;
  dialog_answers_ = answers;
}
void PrintingUi::set_dialog_answers(int answers) {
  std::lock_guard<std::mutex> l(mutex_);
  dialog_answers_ = answers;
}
void PrintingUi::set_password(const std::string& password) {
  std::lock_guard<std::mutex> l(mutex_);
  password_ = password;
}
// Returns a copy made under the lock, so the caller may keep it while another thread sets a new
// password.
std::string PrintingUi::password() const {
  std::lock_guard<std::mutex> l(mutex_);
  return password_;
}

void PrintingUi::show_box(const std::string& text, const std::string& caption, console::BoxIcon icon) {
  print("ui box caption=\"" + escaped(caption) + "\" text=\"" + escaped(text) + "\"");
}
// Answering No takes no action: the question is printed and the connection is left alone.
void PrintingUi::ask_disconnect(const std::string& text, const std::string& caption) {
  print("ui question (answered No) text=\"" + escaped(text) + "\"");
}
void PrintingUi::set_status_text(const std::string& text) { print("ui status \"" + escaped(text) + "\""); }
// Stands in for the connect dialog. Each accepted call uses up one answer, so with a count of 1
// the first call returns the stored login and the second a cancel, which keeps repeated login
// attempts from going on without end. The offered list is only printed; the choice does not depend
// on it.
console::ServerChoice PrintingUi::ask_server(const std::vector<std::string>& servers, const std::string& last) {
  std::string list;
  // The comma goes before every name but the first: two servers print as "a,b", and none as an
  // empty list.
  for (const auto& s : servers) list += (list.empty() ? "" : ",") + escaped(s);
  console::ServerChoice c;
  {
    // The block ends the lock before print takes the same mutex; holding it any longer would
    // deadlock.
    std::lock_guard<std::mutex> l(mutex_);
    if (dialog_answers_ > 0) {
      --dialog_answers_;
      c = {true, server_, password_};
    }
  }
  // The line shows the chosen server but leaves the password out, as the output may end up in a
  // log.
  print("ui connect-dialog servers=\"" + list + "\" last=\"" + escaped(last) + "\" answer=" +
        (c.ok ? "\"" + escaped(c.server) + "\"" : std::string("cancel")));
  return c;
}
void PrintingUi::show_connection(bool connected, const std::string& server) {
  print(connected ? "ui connected server=\"" + escaped(server) + "\"" : std::string("ui not-connected"));
}
void PrintingUi::show_suspended(const std::string& text, const std::string& waiting) {
  print("ui suspended \"" + escaped(text) + "\"");
}
void PrintingUi::set_suspended_text(const std::string& waiting) {
  print("ui suspended-text \"" + escaped(waiting) + "\"");
}
void PrintingUi::close_suspended() { print("ui suspended-close"); }
void PrintingUi::show_main_window() { print("ui show"); }
void PrintingUi::request_close() {
  print("ui close");
  // Set after the line is printed, so "ui close" is already out when another thread sees the flag.
  close_requested = true;
}
void PrintingUi::post_disconnect() { print("ui disconnect"); }
void PrintingUi::post_suspend() { print("ui suspend"); }
void PrintingUi::post_report_notice(uint32_t id, const std::string& text) {
  print("ui report-notice id=" + std::to_string(id) + " text=\"" + escaped(text) + "\"");
}
void PrintingUi::restart_active_tasks_timer() { print("ui active-tasks-timer"); }
void PrintingUi::close_wait_dialog() { print("ui close-wait-dialog"); }
void PrintingUi::show_wait_dialog(const std::string& text) {
  print("ui wait-dialog text=\"" + escaped(text) + "\"");
}
std::string PrintingUi::ask_save_path(const std::string& filter, const std::string& default_ext) {
  print("ui save-dialog (cancelled) filter=\"" + escaped(filter) + "\"");
  // The empty path is the cancelled dialog, so no file is chosen.
  return {};
}
// There is nobody to ask, so the answer is No to whatever is asked. A command that needs a Yes
// must avoid the question beforehand, as the logoff command does.
bool PrintingUi::ask_yes_no(const std::string& text, const std::string& caption) {
  print("ui question (answered No) text=\"" + escaped(text) + "\"");
  return false;
}
void PrintingUi::new_task_created(uint32_t task_id, uint32_t result) {
  // Ids are printed in decimal by this class, while the request commands use eight hexadecimal
  // digits: task 0000001A there is task=26 here.
  print("ui new-task task=" + std::to_string(task_id) + " result=" + std::to_string(result));
}
void PrintingUi::start_network_builder() { print("ui network-builder"); }
std::optional<std::vector<std::string>> PrintingUi::ask_update_list(const std::string& list_path) {
  print("ui update-list (cancelled) \"" + escaped(list_path) + "\"");
  // No value means cancelled, which differs from a list that was accepted with nothing in it.
  return std::nullopt;
}
int32_t PrintingUi::report_progress(uint32_t id, std::span<const uint8_t> data) {
  print("ui report id=" + std::to_string(id) + " (no report dialog)");
  // A fixed reply that does not depend on the data, given because there is no dialog to show the
  // report.
  return 2;
}
void PrintingUi::start_report_download(const std::string& remote_name) {
  print("ui report-download \"" + escaped(remote_name) + "\"");
}
void PrintingUi::request_report_folder_list() { print("ui report-folders"); }
void PrintingUi::client_row_online(const console::ClientRowKey& key, const std::string& name,
                                   const std::string& ipv4_text, const std::string& os_name,
                                   const std::string& online_text) {
  // The name comes from a peer and is escaped to keep the output to one line. The system and
  // online texts are not printed.
  print("ui client-online machine=" + std::to_string(key.machine_id) + " name=" + escaped(name) +
        " ip=" + ipv4_text);
}
void PrintingUi::client_row_offline(const console::ClientRowKey& key, const std::string& offline_text) {
  print("ui client-offline machine=" + std::to_string(key.machine_id) + " name=" + escaped(key.name));
}
void PrintingUi::set_client_image(uint32_t machine_id, int image) {
  print("ui client-image machine=" + std::to_string(machine_id) + " image=" + std::to_string(image));
}
bool PrintingUi::set_task_state(uint32_t task_id, uint32_t machine_id, uint32_t /*state*/, uint32_t /*end_time*/,
                                const std::string& state_text, const std::string& end_time_text) {
  print("ui task-state task=" + std::to_string(task_id) + " machine=" + std::to_string(machine_id) + " \"" +
        escaped(state_text) + "\"");
  // There is no table of rows here, so no row was updated and the result is false;
  // set_task_progress answers the same way.
  return false;
}
bool PrintingUi::set_task_progress(uint32_t task_id, uint32_t machine_id, const std::string& text) {
  print("ui task-progress task=" + std::to_string(task_id) + " \"" + escaped(text) + "\"");
  return false;
}
void PrintingUi::set_active_tasks_status(const std::string& text) {
  print("ui tasks-status \"" + escaped(text) + "\"");
}
void PrintingUi::remove_sched_task_row(uint32_t task_id) {
  print("ui sched-remove task=" + std::to_string(task_id));
}
void PrintingUi::update_sched_task_row(uint32_t old_task_id, const proto::SchedEventRecord& event,
                                       const std::string& next_run_text) {
  // Both ids are printed because an update can give the task a new one; a reader needs the pair to
  // follow it from line to line.
  print("ui sched-update old=" + std::to_string(old_task_id) + " new=" + std::to_string(event.task_id) +
        " \"" + escaped(next_run_text) + "\"");
}
void PrintingUi::set_sched_tasks_status(const std::string& text) {
  print("ui sched-status \"" + escaped(text) + "\"");
}

}  // namespace vr::console_cli
