// AlertFocusWatch: what the Alerts page does while a row stays current. A row
// current for 1000 ms has its alert file loaded into the detail pane; an
// unread row current for 2000 ms is marked read on the server (once). Moving
// the focus, or the page going, starts over. No thread and no clock of its
// own: the page's timer asks Tick with the time of its clock, so tests drive
// it with any times they like.
//
// Every focus change also moves the generation on; an answer that comes back
// (a fetched alert file, a task result, a mark) for an older generation is for
// a row that is no longer current and is dropped.
#pragma once

#include <cstdint>
#include <string>

namespace vr::console {

class AlertFocusWatch {
 public:
  static constexpr int64_t kDetailDelayMs = 1000;
  static constexpr int64_t kReadDelayMs = 2000;

  // What is due at a tick; an empty path: nothing.
  struct Due {
    std::string load_detail;  // the alert whose detail to load
    std::string mark_read;    // the alert to mark read
  };

  // `path` became the current row at `now_ms`; `unread` whether it is bold.
  void Focus(const std::string& path, bool unread, int64_t now_ms);
  // The current row went (focus moved off every row, page left).
  void Leave();
  // The row's unread state changed under the watch (a command marked it).
  void SetUnread(bool unread) { m_readPending = unread && !m_path.empty(); }
  // What falls due at `now_ms`; each of the two happens once per focus.
  [[nodiscard]] Due Tick(int64_t now_ms);
  // Milliseconds from `now_ms` to the next event; -1 when none is pending.
  [[nodiscard]] int64_t NextDueIn(int64_t now_ms) const;

  [[nodiscard]] const std::string& Current() const { return m_path; }
  [[nodiscard]] uint64_t Generation() const { return m_generation; }

 private:
  std::string m_path;
  int64_t m_since = 0;
  bool m_detailPending = false;
  bool m_readPending = false;
  uint64_t m_generation = 0;
};

}  // namespace vr::console
