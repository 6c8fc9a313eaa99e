// CConsoleUiBridge: the console's windows as the core sees them (ConsoleUi).
// Every call may come from any thread; it is queued to the GUI thread, where
// the main frame acts on it. Nothing waits for a user (boxes open without a
// nested wait and a question's answer acts through its callback) except the
// modal dialogs of ConsoleUi (save dialog, yes/no question): on the GUI thread
// they run there, from a worker they block it until the user answered. The
// Clients page's row changes go to the page attached to ClientsPage() on the GUI
// thread; the questions about that page (does it exist, a row's image) answer
// from what the page published there, without waiting for the GUI thread; the
// Active Tasks page's the same way through TasksPage(), and the Scheduled
// Tasks page's row changes go to the page attached there for them.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <QObject>
#include <QPointer>

#include "console/shell/core/clients_page_link.h"
#include "console/shell/core/console_ui.h"
#include "console/shell/core/reports_link.h"
#include "console/shell/core/tasks_page_link.h"

namespace vr::console {

class CMainFrame;
class CWaitDialogHost;

class CConsoleUiBridge : public QObject, public ConsoleUi {
  Q_OBJECT

 public:
  explicit CConsoleUiBridge(QObject* parent = nullptr);
  ~CConsoleUiBridge() override;

  // GUI thread: the frame that receives the calls (null: none yet; boxes then
  // go to `early_box`, which the start-up shows before a window exists).
  void SetFrame(CMainFrame* frame);
  std::function<void(const std::string& text, const std::string& caption, BoxIcon icon)> early_box;
  // The suspended console (message 3604), run on the frame's side.
  std::function<void()> on_suspend;
  // The found-updates dialog (set by the program, GUI thread): shows the list
  // file and gives the chosen update names, or nothing after Cancel. Unset:
  // every offer is answered as Cancel.
  using UpdateListAnswer = std::function<void(std::optional<std::vector<std::string>>)>;
  std::function<void(const std::string& list_path, UpdateListAnswer answer)> update_list_dialog;

  // ---- ConsoleUi ----
  void show_box(const std::string& text, const std::string& caption, BoxIcon icon) override;
  void ask_disconnect(const std::string& text, const std::string& caption) override;
  void set_status_text(const std::string& text) override;
  // The connect dialog blocks the connect sequence's worker until the GUI
  // thread has the answer; the GUI thread never waits for it (called on the GUI
  // thread it answers Cancel at once). ask_yes_no, below, waits the same way on
  // a worker and runs modally on the GUI thread.
  ServerChoice ask_server(const std::vector<std::string>& servers, const std::string& last) override;
  void show_connection(bool connected, const std::string& server) override;
  void show_suspended(const std::string& text, const std::string& waiting) override;
  void set_suspended_text(const std::string& waiting) override;
  void close_suspended() override;
  bool has_main_window() override { return m_hasWindow.load(); }
  void show_main_window() override;
  void request_close() override;
  void post_disconnect() override;
  void post_suspend() override;
  void post_report_notice(uint32_t id, const std::string& text) override;
  void restart_active_tasks_timer() override;
  void close_wait_dialog() override;
  void begin_wait_cursor() override;
  void end_wait_cursor() override;
  void show_wait_dialog(const std::string& text) override;
  std::string ask_save_path(const std::string& filter, const std::string& default_ext) override;
  bool ask_yes_no(const std::string& text, const std::string& caption) override;
  void new_task_created(uint32_t task_id, uint32_t result) override;
  void start_network_builder() override;
  // The found-updates dialog comes with the update pages; until then the offer
  // is answered as Cancel.
  std::optional<std::vector<std::string>> ask_update_list(const std::string& list_path) override;
  void run_on_gui(std::function<void()> fn) override;
  int32_t report_progress(uint32_t id, std::span<const uint8_t> data) override;
  void start_report_download(const std::string& remote_name) override;
  void request_report_folder_list() override;
  void client_row_online(const ClientRowKey& key, const std::string& name, const std::string& ipv4_text,
                         const std::string& os_name, const std::string& online_text) override;
  void client_row_offline(const ClientRowKey& key, const std::string& offline_text) override;
  int client_image(uint32_t machine_id) override;
  void set_client_image(uint32_t machine_id, int image) override;
  void refresh_clients_page() override;
  bool clients_page_exists() override;
  bool set_task_state(uint32_t task_id, uint32_t machine_id, uint32_t state, uint32_t end_time,
                      const std::string& state_text, const std::string& end_time_text) override;
  bool set_task_progress(uint32_t task_id, uint32_t machine_id, const std::string& text) override;
  ActiveTaskCounters active_task_counters() override;
  void set_active_tasks_status(const std::string& text) override;
  void remove_sched_task_row(uint32_t task_id) override;
  void update_sched_task_row(uint32_t old_task_id, const proto::SchedEventRecord& event,
                             const std::string& next_run_text) override;
  void set_sched_tasks_status(const std::string& text) override;

  // The console's wait dialog (shown and closed from any thread).
  CWaitDialogHost* WaitDialog() const { return m_wait; }
  // Where the Clients page attaches itself for the dispatcher's row changes.
  ClientsPageLink& ClientsPage() { return m_clientsPage; }
  // Where the report side attaches itself: the create-report dialog's job for
  // the steps (10080-10092, 10095), ReportJobs for the folder lists (10071, 10078).
  ReportsLink& Reports() { return m_reports; }
  // Where the Active Tasks page takes the task notices.
  TasksPageLink& TasksPage() { return m_tasksPage; }

 private:
  // Runs `fn` on the GUI thread with the frame (dropped when there is none).
  void Post(std::function<void(CMainFrame&)> fn);
  // Runs `fn` on the GUI thread now, or queued when called from another thread.
  void OnGuiThread(std::function<void()> fn);
  // Runs `fn` on the GUI thread and returns its result (a worker waits for it).
  template <typename T>
  T OnGuiThreadWait(std::function<T()> fn);

  QPointer<CMainFrame> m_frame;
  std::atomic<bool> m_hasWindow{false};
  CWaitDialogHost* m_wait = nullptr;
  ClientsPageLink m_clientsPage;
  ReportsLink m_reports{[this](std::function<void()> fn) { run_on_gui(std::move(fn)); }};
  TasksPageLink m_tasksPage;
};

// The save dialog's filter "Label (*.x)|*.x|...||" in Qt's form
// "Label (*.x);;...".
QString QtFileFilter(const std::string& filter);
// `path` with the extension of the chosen filter (its first pattern "*.x"), or
// `default_ext`, added when the name has none.
QString WithDefaultExtension(const QString& path, const QString& chosen_filter, const std::string& default_ext);

}  // namespace vr::console
