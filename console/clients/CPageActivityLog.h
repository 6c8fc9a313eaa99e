// CPageActivityLog: the Logs tab's Activity Log page. It shows the console's
// own log (kvtgui.log), one row per line, read anew each time the page becomes
// active; a log grown over its size limit is first moved aside (the rules are
// in activity_log.h). "Clear Log" (233, its context menu; the frame's 171 and
// the toolbar's Clear button) empties the list and deletes the file; both are
// enabled only while the list holds lines of the file.
//
// Threads: the GUI thread; the read (and the move) runs on a worker while the
// wait dialog shows "Loading log data..." (586), the rows come back by a
// queued call.
#pragma once

#include <ctime>
#include <functional>

#include "console/clients/activity_log.h"
#include "console/shell/pages/page_jobs.h"
#include "console/shell/ui/CPropertyViewPage.h"

class QTreeWidget;

namespace vr::console {

class CPageActivityLog : public CPropertyViewPage {
  Q_OBJECT

 public:
  static constexpr int kCmdClearLog = 233;    // its context menu
  static constexpr int kCmdFrameClear = 171;  // the frame's menu and the toolbar's Clear button

  explicit CPageActivityLog(ClientsPagesEnv& env, QWidget* parent = nullptr);

  // Rebuilds the list from the file (on a worker); `done` runs once the rows
  // are in.
  void LoadActivityLog(std::function<void()> done = {});
  // Empties the list and deletes the file.
  void ClearLog();
  // The local date of the rotation names (tests set a fixed one).
  void SetDateSource(std::function<std::tm()> date) { m_date = std::move(date); }

  [[nodiscard]] QTreeWidget* List() const { return m_list; }
  [[nodiscard]] bool HasLogLines() const { return m_fromFile && RowCount() > 0; }
  [[nodiscard]] int RowCount() const;

  bool OnSetActive() override;
  bool OnCommand(int command) override;

 signals:
  // A load has put its rows in (tests wait on it).
  void loaded();

 protected:
  bool OnInitDialog() override;

 private:
  void Fill(const ActivityLogRows& rows);
  void ShowContextMenu(const QPoint& pos);
  // Tells the frame whether Clear can act (toolbar page code 9).
  void UpdateToolbarState();

  ClientsPagesEnv& m_env;
  QTreeWidget* m_list = nullptr;
  bool m_fromFile = false;
  bool m_loading = false;
  std::function<std::tm()> m_date;
};

}  // namespace vr::console
