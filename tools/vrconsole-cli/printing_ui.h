// A ConsoleUi that has no windows: every call becomes one line on standard
// output ("ui box ...", "ui client-online ..."), so an operator or a test sees
// what the console's windows would have been asked to do. Questions are
// answered No; report handlers answer 2 (no report dialog); the connect dialog
// is answered with the server and password the tool was given.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "console/shell/core/console_ui.h"

namespace vr::console_cli {

class PrintingUi : public console::ConsoleUi {
 public:
  // Set by "close" on the folder's request socket.
  std::atomic<bool> close_requested{false};
  // The connect dialog's answer: this server and password, `answers` times (a
  // retry after a refused login included); then Cancel.
  void set_login(const std::string& server, const std::string& password, int answers);
  void set_dialog_answers(int answers);
  void set_password(const std::string& password);
  std::string password() const;

  void show_box(const std::string& text, const std::string& caption, console::BoxIcon icon) override;
  void ask_disconnect(const std::string& text, const std::string& caption) override;
  void set_status_text(const std::string& text) override;
  console::ServerChoice ask_server(const std::vector<std::string>& servers, const std::string& last) override;
  void show_connection(bool connected, const std::string& server) override;
  void show_suspended(const std::string& text, const std::string& waiting) override;
  void set_suspended_text(const std::string& waiting) override;
  void close_suspended() override;
  bool has_main_window() override { return false; }
  void show_main_window() override;
  void request_close() override;
  void post_disconnect() override;
  void post_suspend() override;
  void post_report_notice(uint32_t id, const std::string& text) override;
  void restart_active_tasks_timer() override;
  void close_wait_dialog() override;
  void new_task_created(uint32_t task_id, uint32_t result) override;
  void start_network_builder() override;
  // No windows: the update offer is cancelled; GUI-thread work runs at once.
  std::optional<std::vector<std::string>> ask_update_list(const std::string& list_path) override;
  void run_on_gui(std::function<void()> fn) override { fn(); }
  void begin_wait_cursor() override {}
  void end_wait_cursor() override {}
  void show_wait_dialog(const std::string& text) override;
  // No windows: the save dialog is cancelled, questions are answered No.
  std::string ask_save_path(const std::string& filter, const std::string& default_ext) override;
  bool ask_yes_no(const std::string& text, const std::string& caption) override;
  int32_t report_progress(uint32_t id, std::span<const uint8_t> data) override;
  void start_report_download(const std::string& remote_name) override;
  void request_report_folder_list() override;
  void client_row_online(const console::ClientRowKey& key, const std::string& name,
                         const std::string& ipv4_text, const std::string& os_name,
                         const std::string& online_text) override;
  void client_row_offline(const console::ClientRowKey& key, const std::string& offline_text) override;
  int client_image(uint32_t machine_id) override { return -1; }
  void set_client_image(uint32_t machine_id, int image) override;
  void refresh_clients_page() override {}
  bool clients_page_exists() override { return false; }
  bool set_task_state(uint32_t task_id, uint32_t machine_id, uint32_t state, uint32_t end_time,
                      const std::string& state_text, const std::string& end_time_text) override;
  bool set_task_progress(uint32_t task_id, uint32_t machine_id, const std::string& text) override;
  console::ActiveTaskCounters active_task_counters() override { return {}; }
  void set_active_tasks_status(const std::string& text) override;
  void remove_sched_task_row(uint32_t task_id) override;
  void update_sched_task_row(uint32_t old_task_id, const proto::SchedEventRecord& event,
                             const std::string& next_run_text) override;
  void set_sched_tasks_status(const std::string& text) override;

  // One line to standard output, whole (threads print at once).
  void print(const std::string& line);

 private:
  mutable std::mutex mutex_;
  std::string server_, password_;  // guarded by mutex_
  int dialog_answers_ = 0;         // guarded by mutex_
};

}  // namespace vr::console_cli
