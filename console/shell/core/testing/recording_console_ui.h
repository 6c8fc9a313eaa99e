// RecordingConsoleUi: a ConsoleUi for tests of the console's core. Every call
// is recorded as one line ("box|<text>|<caption>|<icon>", "disconnect", ...);
// queries answer from fields the test sets. Thread-safe: the dispatcher and its
// workers call it from their threads, and wait_for() lets a test wait, with a
// deadline, for a line that a worker writes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console/shell/core/console_ui.h"

namespace vr::console::testing {

// Stands in for the console's windows by turning the calls made on them into text lines that a
// test finds by prefix. The actions build a line and hand it to add, which appends it under the
// mutex and wakes wait_for; a few plain queries, such as client_image and has_main_window, answer
// without leaving a line. Lines, images and the shown list are guarded by the mutex. The public
// answer fields can be written without it, so a test sets them before other threads call in.
class RecordingConsoleUi : public ConsoleUi {
 public:
  // ---- What the queries answer (set by the test) ----
  bool main_window = true;
  // Only clients_page_exists looks at this; the row and image calls are recorded whatever it says.
  bool clients_page = true;
  // Returned from each report_progress call, whatever its id and data.
  int32_t report_status = 2;  // no report dialog
  // Shared by set_task_state and set_task_progress, so both find their row or both miss it.
  bool task_rows_exist = true;
  ActiveTaskCounters counters;
  std::string save_path;  // what the save dialog answers ("" = cancelled)
  // The connect dialog's answers, one per ask_server (Cancel when none is left),
  // and the logoff question's answer.
  std::vector<ServerChoice> server_choices;
  // Given to each ask_yes_no call, whichever question it asks.
  bool yes_no_answer = true;
  // The found-updates dialog's answer (nothing: Cancel).
  std::optional<std::vector<std::string>> update_choice;

  // The text of the update list file the dialog was last shown on.
  std::string shown_update_list() const {
    // Empty until ask_update_list has run, and empty again when its last list file could not be
    // opened, since each call replaces the text.
    std::lock_guard<std::mutex> l(mutex_);
    return shown_update_list_;
  }

  // Sets an image without recording a line, so a test's own setup does not mix with the calls it
  // checks; set_client_image does record one.
  void set_image(uint32_t machine_id, int image) {
    std::lock_guard<std::mutex> l(mutex_);
    images_[machine_id] = image;
  }
  int image(uint32_t machine_id) {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = images_.find(machine_id);
    // -1 stands for a machine that was given no image. Looking with find keeps a query from adding
    // an entry.
    return it == images_.end() ? -1 : it->second;
  }

  // Returns a copy, so a test can walk it while workers go on adding lines.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> l(mutex_);
    return lines_;
  }
  // Drops the lines only; images, the shown list and the set answers stay. Clearing between two
  // steps keeps has and wait_for from matching a line of the earlier step.
  void clear() {
    std::lock_guard<std::mutex> l(mutex_);
    lines_.clear();
  }
  // Whether a line starting with `prefix` was recorded.
  bool has(const std::string& prefix) const {
    // Looks once and does not wait, so a line that a worker has yet to write is missed; wait_for
    // covers that case.
    std::lock_guard<std::mutex> l(mutex_);
    return find_locked(prefix);
  }
  // Waits up to `limit` for a line starting with `prefix`.
  bool wait_for(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> l(mutex_);
    // The condition is tested before the first wait, so a line recorded before the call counts and
    // returns at once.
    return changed_.wait_for(l, limit, [&] { return find_locked(prefix); });
  }

  // ---- ConsoleUi ----
  void show_box(const std::string& text, const std::string& caption, BoxIcon icon) override {
    // The fields are joined unescaped, so a '|' inside the text looks like a further field.
    add("box|" + text + "|" + caption + "|" + std::to_string(static_cast<int>(icon)));
  }
  void ask_disconnect(const std::string& text, const std::string& caption) override {
    add("ask|" + text + "|" + caption);
  }
  void set_status_text(const std::string& text) override { add("status|" + text); }
  ServerChoice ask_server(const std::vector<std::string>& servers, const std::string& last) override {
    std::string list;
    // The comma depends on what is collected so far: "a" and "b" give "a,b", and no servers give
    // an empty field.
    for (const auto& s : servers) list += (list.empty() ? "" : ",") + s;
    // Recorded before the lock below is taken, since add locks the same mutex.
    add("ask-server|" + list + "|" + last);
    std::lock_guard<std::mutex> l(mutex_);
    if (server_choices.empty()) return {};
    // Each answer is taken from the front and used up, so successive calls get them in the order
    // the test set.
    ServerChoice c = server_choices.front();
    server_choices.erase(server_choices.begin());
    return c;
  }
  void show_connection(bool connected, const std::string& server) override {
    add(std::string(connected ? "connected|" : "not-connected|") + server);
  }
  void show_suspended(const std::string& text, const std::string& waiting) override {
    add("suspended|" + text + "|" + waiting);
  }
  void set_suspended_text(const std::string& waiting) override { add("suspended-text|" + waiting); }
  void close_suspended() override { add("suspended-close"); }
  bool has_main_window() override { return main_window; }
  void show_main_window() override { add("show"); }
  void request_close() override { add("close"); }
  void post_disconnect() override { add("disconnect"); }
  void post_suspend() override { add("suspend"); }
  void post_report_notice(uint32_t id, const std::string& text) override {
    add("report-notice|" + std::to_string(id) + "|" + text);
  }
  void restart_active_tasks_timer() override { add("timer"); }
  void close_wait_dialog() override { add("close-wait"); }
  void new_task_created(uint32_t task_id, uint32_t result) override {
    add("new-task|" + std::to_string(task_id) + "|" + std::to_string(result));
  }
  void start_network_builder() override { add("netbuilder"); }
  std::optional<std::vector<std::string>> ask_update_list(const std::string& list_path) override {
    std::string text;
    // A file that does not open leaves the text empty; the call is still recorded and answered.
    if (FILE* f = std::fopen(list_path.c_str(), "rb")) {
      char buf[4096];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    {
      // Stored before the line is added, so a test that waits for "ask-update-list|" finds the
      // text in place. The inner scope frees the mutex for add.
      std::lock_guard<std::mutex> l(mutex_);
      shown_update_list_ = text;
    }
    add("ask-update-list|" + list_path);
    std::lock_guard<std::mutex> l(mutex_);
    // A copy; unlike server_choices it is not used up, and a second call gets the same answer.
    return update_choice;
  }
  // Runs at once on the calling thread (tests have no GUI thread); recorded
  // after `fn` has run.
  void run_on_gui(std::function<void()> fn) override {
    // Called without the mutex, so `fn` may call this object's other methods; their lines come
    // before "gui-call".
    fn();
    add("gui-call");
  }
  void begin_wait_cursor() override { add("wait-cursor"); }
  void end_wait_cursor() override { add("end-wait-cursor"); }
  void show_wait_dialog(const std::string& text) override { add("wait|" + text); }
  std::string ask_save_path(const std::string& filter, const std::string& default_ext) override {
    add("save|" + filter + "|" + default_ext);
    return save_path;
  }
  bool ask_yes_no(const std::string& text, const std::string& caption) override {
    add("yes-no|" + text + "|" + caption);
    return yes_no_answer;
  }
  int32_t report_progress(uint32_t id, std::span<const uint8_t> data) override {
    // Only the size of the data is kept: three bytes for id 7 give "report|7|3".
    add("report|" + std::to_string(id) + "|" + std::to_string(data.size()));
    return report_status;
  }
  void start_report_download(const std::string& remote_name) override {
    add("report-download|" + remote_name);
  }
  void request_report_folder_list() override { add("report-folders"); }
  void client_row_online(const ClientRowKey& key, const std::string& name, const std::string& ipv4_text,
                         const std::string& os_name, const std::string& online_text) override {
    // key_text joins its parts with '/', which keeps the key one field among those parted by '|'.
    add("online|" + key_text(key) + "|" + name + "|" + ipv4_text + "|" + os_name + "|" + online_text);
  }
  void client_row_offline(const ClientRowKey& key, const std::string& offline_text) override {
    add("offline|" + key_text(key) + "|" + offline_text);
  }
  int client_image(uint32_t machine_id) override { return image(machine_id); }
  void set_client_image(uint32_t machine_id, int image) override {
    {
      // The image is stored before its line is added, so a test woken by "image|" already reads
      // the new value.
      std::lock_guard<std::mutex> l(mutex_);
      images_[machine_id] = image;
    }
    add("image|" + std::to_string(machine_id) + "|" + std::to_string(image));
  }
  void refresh_clients_page() override { add("refresh-clients"); }
  bool clients_page_exists() override { return clients_page; }
  bool set_task_state(uint32_t task_id, uint32_t machine_id, uint32_t /*state*/, uint32_t /*end_time*/,
                      const std::string& state_text, const std::string& end_time_text) override {
    // Recorded even when task_rows_exist is false, so a test sees the attempt. The raw state and
    // end time are left out; only their texts appear.
    add("task-state|" + std::to_string(task_id) + "|" + std::to_string(machine_id) + "|" + state_text + "|" +
        end_time_text);
    return task_rows_exist;
  }
  bool set_task_progress(uint32_t task_id, uint32_t machine_id, const std::string& text) override {
    add("task-progress|" + std::to_string(task_id) + "|" + std::to_string(machine_id) + "|" + text);
    return task_rows_exist;
  }
  ActiveTaskCounters active_task_counters() override { return counters; }
  void set_active_tasks_status(const std::string& text) override { add("tasks-status|" + text); }
  void remove_sched_task_row(uint32_t task_id) override { add("sched-remove|" + std::to_string(task_id)); }
  void update_sched_task_row(uint32_t old_task_id, const proto::SchedEventRecord& event,
                             const std::string& next_run_text) override {
    // Both ids are written, the old one first: an event with task id 9 for the row of task 5
    // starts "sched-update|5|9|".
    add("sched-update|" + std::to_string(old_task_id) + "|" + std::to_string(event.task_id) + "|" +
        next_run_text);
  }
  void set_sched_tasks_status(const std::string& text) override { add("sched-status|" + text); }

 private:
  static std::string key_text(const ClientRowKey& k) {
    return std::to_string(k.machine_id) + "/" + k.name + "/" + k.ipv4_text;
  }
  // The caller holds mutex_, as has and the condition in wait_for do.
  bool find_locked(const std::string& prefix) const {
    for (const auto& line : lines_) {
      // A line shorter than the prefix does not match; an empty prefix matches the first line
      // there is.
      if (line.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
  // Takes mutex_, which is not recursive, so no caller may hold it.
  void add(std::string line) {
    std::lock_guard<std::mutex> l(mutex_);
    lines_.push_back(std::move(line));
    // Wakes all waiters, because each may be waiting for a different prefix.
    changed_.notify_all();
  }

  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::map<uint32_t, int> images_;
  std::string shown_update_list_;
};

}  // namespace vr::console::testing
