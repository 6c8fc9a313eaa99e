// What the Alerts page does while a row stays current (see alert_focus_watch.h).
#include "console/alerts/alert_focus_watch.h"

#include <algorithm>

namespace vr::console {

void AlertFocusWatch::Focus(const std::string& path, bool unread, int64_t now_ms) {
  // Moves on even when the same path is focused again, so answers to the earlier focus are told
  // apart.
  ++m_generation;
  m_path = path;
  m_since = now_ms;
  m_detailPending = !path.empty();
  m_readPending = unread && !path.empty();
}

void AlertFocusWatch::Leave() {
  ++m_generation;
  m_path.clear();
  m_detailPending = m_readPending = false;
}

AlertFocusWatch::Due AlertFocusWatch::Tick(int64_t now_ms) {
  Due due;
  const int64_t held = now_ms - m_since;
  if (m_detailPending && held >= kDetailDelayMs) {
    // Cleared before the path is handed out, so it happens once per focus. A late tick, say 2500
    // ms after the focus, returns both paths together.
    m_detailPending = false;
    due.load_detail = m_path;
  }
  if (m_readPending && held >= kReadDelayMs) {
    m_readPending = false;
    due.mark_read = m_path;
  }
  return due;
}

int64_t AlertFocusWatch::NextDueIn(int64_t now_ms) const {
  int64_t next = -1;
  auto consider = [&](bool pending, int64_t delay) {
    if (!pending) return;
    // Overdue work gives 0, keeping it apart from -1. With an unread row focused at 5000, asking
    // at 5400 gives 600 for the detail and 1600 for the mark, so 600.
    const int64_t in = std::max<int64_t>(0, m_since + delay - now_ms);
    next = next < 0 ? in : std::min(next, in);
  };
  consider(m_detailPending, kDetailDelayMs);
  consider(m_readPending, kReadDelayMs);
  return next;
}

}  // namespace vr::console
