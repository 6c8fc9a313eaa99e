// ConsoleUi: everything the console's core (dispatcher, workers, start-up)
// asks of its windows. The Qt side implements it with queued calls to the GUI
// thread; tests use RecordingConsoleUi (console/shell/core/testing).
//
// Contract for implementers:
//  - Every method may be called from any thread (the dispatcher, its workers).
//  - Nothing here waits for the user: boxes and questions are queued and the
//    call returns at once; a question's answer acts on the GUI side
//    (ask_disconnect: Yes disconnects, as message 3602 does). The modal
//    dialogs below are the exception: they return the user's answer (the
//    connect sequence's ask_server and ask_yes_no block its worker).
//  - Row methods change the pages' rows only; the tables of ConsoleContext are
//    changed by the core under their mutexes. Calls for a page that does not
//    exist change nothing (and the queries then say "no row").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/proto/task_records.h"

namespace vr::console {

enum class BoxIcon { kNone, kInformation, kExclamation, kError };

// Images of a client row in the Clients page's tree.
inline constexpr int kImageOnline = 0;
inline constexpr int kImageOffline = 1;
inline constexpr int kImageNoMachineId = 9;

// Identifies a client row: by machine id, or for a client without one (id 0)
// by the computer name (column 0) and the IPv4 text (column 2) the row shows.
struct ClientRowKey {
  uint32_t machine_id = 0;
  std::string name;
  std::string ipv4_text;
};

// The connect dialog's answer: OK with the server's name or address and the
// password (at most 32 characters), or Cancel.
struct ServerChoice {
  bool ok = false;
  std::string server;
  std::string password;
};

struct ActiveTaskCounters {
  int32_t total = 0, running = 0, finished = 0, failed = 0;
};

class ConsoleUi {
 public:
  virtual ~ConsoleUi() = default;

  // ---- Boxes, questions, status line ----
  virtual void show_box(const std::string& text, const std::string& caption, BoxIcon icon) = 0;
  // Yes/No question whose Yes disconnects from the server (message 8105).
  virtual void ask_disconnect(const std::string& text, const std::string& caption) = 0;
  virtual void set_status_text(const std::string& text) = 0;

  // ---- The main window ----
  virtual bool has_main_window() = 0;
  // Brings the running console to the front (a second start asked for it).
  virtual void show_main_window() = 0;
  // Asks the console to close (SIGTERM or "close" from another program).
  virtual void request_close() = 0;
  virtual void post_disconnect() = 0;  // 3602
  virtual void post_suspend() = 0;     // 3604: the server stops for a settings import
  virtual void post_report_notice(uint32_t id, const std::string& text) = 0;  // 2256
  // 8960: restart the Active Tasks timer (3000 ms) when that page exists.
  virtual void restart_active_tasks_timer() = 0;
  virtual void close_wait_dialog() = 0;
  // 9010: the new-task wizard's answer {task id, result}.
  virtual void new_task_created(uint32_t task_id, uint32_t result) = 0;
  // 9200: start the Network Builder wizard.
  virtual void start_network_builder() = 0;
  // Runs `fn` on the GUI thread, queued (from the GUI thread as well): the
  // outcome of a background fetch (GetFileAsync).
  virtual void run_on_gui(std::function<void()> fn) = 0;

  // ---- Wait cursor and wait dialog (queued, any thread) ----
  // The wait cursor over the console's windows; calls nest (each begin has its end).
  virtual void begin_wait_cursor() = 0;
  virtual void end_wait_cursor() = 0;
  // The console's wait dialog with `text` (closed by close_wait_dialog).
  virtual void show_wait_dialog(const std::string& text) = 0;

  // ---- Modal dialogs: they wait for the user and return the answer ----
  // Called on the GUI thread, or from a worker, which the implementation then
  // blocks until the dialog closed on the GUI thread.
  // The save-file dialog. `filter` is "Name (*.x)|*.x|...||" (pairs of a label
  // and its pattern); `default_ext` is added to a name typed without one. The
  // dialog itself asks nothing about an existing file. "" when cancelled.
  virtual std::string ask_save_path(const std::string& filter, const std::string& default_ext) = 0;
  // A Yes/No question with the question icon; true for Yes.
  virtual bool ask_yes_no(const std::string& text, const std::string& caption) = 0;

  // ---- The connect sequence (ConnectSequence, on its own worker) ----
  // The connect dialog (dialog 145, "Connect to Vestrel Duridovada Server"): a
  // combo box with `servers` in their order, `last` preselected (added to the
  // combo when absent), and the password field. BLOCKS the calling worker until
  // the dialog closes; returns ok false for Cancel. The core refuses an empty
  // server itself (text 229) and asks again.
  virtual ServerChoice ask_server(const std::vector<std::string>& servers, const std::string& last) = 0;
  // The frame after each login attempt and logoff. Connected: the title "%s -
  // [%s]" of text 270 and `server`, toolbar button 0 becomes Disconnect, the
  // button bar selects its first button (the Clients view) and the Clients page
  // loads its first list (WM_USER 1977). Not connected: the unconnected title
  // and toolbar button 0 Connect.
  virtual void show_connection(bool connected, const std::string& server) = 0;
  // The suspended console (dialog 930, caption text 57344): `text` in control
  // 1299, `waiting` in control 1264; set_suspended_text replaces the waiting
  // text; close_suspended closes the dialog. The core drives its timeline.
  virtual void show_suspended(const std::string& text, const std::string& waiting) = 0;
  virtual void set_suspended_text(const std::string& waiting) = 0;
  virtual void close_suspended() = 0;

  // ---- The update service's offer (50003, on a worker of the dispatcher) ----
  // The found-updates dialog (dialog 943, "Found Updates") on the fetched update
  // list file `list_path`: the ProductUpdate names of the products chosen on OK,
  // nothing for Cancel (also after five minutes without a decision). BLOCKS the
  // calling worker until the dialog has closed on the GUI thread.
  virtual std::optional<std::vector<std::string>> ask_update_list(const std::string& list_path) = 0;

  // ---- Reports: the answers of the report-progress handlers ----
  // 10080-10092 and 10095: the handler's status (2 while no report dialog exists).
  virtual int32_t report_progress(uint32_t id, std::span<const uint8_t> data) = 0;
  virtual void start_report_download(const std::string& remote_name) = 0;  // 10071
  virtual void request_report_folder_list() = 0;                           // 10078

  // ---- Clients page ----
  // The row shows the client online: IPv4 text (column 2), "Online" (3), OS name
  // (5), name (0), online image.
  virtual void client_row_online(const ClientRowKey& key, const std::string& name,
                                 const std::string& ipv4_text, const std::string& os_name,
                                 const std::string& online_text) = 0;
  // The row shows `offline_text` (column 3) and the offline image.
  virtual void client_row_offline(const ClientRowKey& key, const std::string& offline_text) = 0;
  // The row's image; -1 when the page or the row does not exist.
  virtual int client_image(uint32_t machine_id) = 0;
  virtual void set_client_image(uint32_t machine_id, int image) = 0;
  // Re-reads the client list into the tree.
  virtual void refresh_clients_page() = 0;
  virtual bool clients_page_exists() = 0;

  // ---- Active Tasks page ----
  // The rows of that task on that machine take the state word (its text
  // `state_text`) and the end time (seconds since 1970, 0: unchanged; its
  // text `end_time_text`, empty: unchanged); false when no row matched.
  virtual bool set_task_state(uint32_t task_id, uint32_t machine_id, uint32_t state, uint32_t end_time,
                              const std::string& state_text, const std::string& end_time_text) = 0;
  // Column 7 of the matching rows, then the column sized to fit.
  virtual bool set_task_progress(uint32_t task_id, uint32_t machine_id, const std::string& text) = 0;
  virtual ActiveTaskCounters active_task_counters() = 0;
  virtual void set_active_tasks_status(const std::string& text) = 0;

  // ---- Scheduled Tasks page ----
  virtual void remove_sched_task_row(uint32_t task_id) = 0;
  // Re-keys the row of `old_task_id` to the event's task id and shows its next run.
  virtual void update_sched_task_row(uint32_t old_task_id, const proto::SchedEventRecord& event,
                                     const std::string& next_run_text) = 0;
  virtual void set_sched_tasks_status(const std::string& text) = 0;
};

// The wait cursor for the length of a scope.
class WaitCursor {
 public:
  explicit WaitCursor(ConsoleUi& ui) : ui_(ui) { ui_.begin_wait_cursor(); }
  ~WaitCursor() { ui_.end_wait_cursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  ConsoleUi& ui_;
};

}  // namespace vr::console
