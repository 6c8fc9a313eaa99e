// What the main frame offers the pages: the status line, the toolbar and menu
// state, the page buttons, the pane jumps, the progress display of a list load,
// input blocking during a long load, and where the shown tab views register.
//
// Every method is called on the GUI thread. A worker reaches the frame through
// the long-load service (long_load.h), which queues its calls to the GUI thread.
// The main window implements it; tests use RecordingFrame (testing/).
#pragma once

#include <QPointer>
#include <QString>

namespace vr::console {

// The update hint (CPropertyView::OnUpdate) the frame sends its pages when the
// console is no longer connected: the lists they show are not current.
inline constexpr qintptr kUpdateNotConnected = 0x7E01;


class CTabClients;
class CTabTasks;
class CTabAlerts;
class CTabLogs;

// The tab view of each kind that is shown now (null when it is not), so that
// the frame's command forwarders can reach its pages.
struct TabViewPointers {
  QPointer<CTabClients> clients;
  QPointer<CTabTasks> tasks;
  QPointer<CTabAlerts> alerts;
  QPointer<CTabLogs> logs;
};

// Page codes of UpdateToolbarForPane.
enum class ToolbarPane : int {
  kClients = 1,           // clients checked
  kGroups = 2,            // selection state 0/1/2
  kTaskTemplates = 3,     // 2 when the first selected row is a template, else 1
  kActiveTasks = 4,
  kSchedTasks = 5,
  kAlerts = 6,
  kEmailSettings = 7,
  kActivityLog = 9,       // the log has rows
  kDeletedClients = 10,   // count of completely deleted clients
};

class CFrameServices {
 public:
  virtual ~CFrameServices() = default;

  // The status bar's text, shown as it is ('%' is an ordinary character).
  virtual void SetStatusText(const QString& text) = 0;

  // ---- Toolbar and menus ----
  // Enables the pane's page buttons for `state` (0: all off; -1: disabled at
  // once). -1 when the toolbar has no window, else 0.
  virtual int UpdateToolbarForPane(ToolbarPane pane, int state) = 0;
  // Brings the menu's state up to date before a page shows it (menu index).
  virtual void UpdateMenuForPane(int menu) = 0;
  // The common toolbar with room for `count` buttons (0: the 18 common ones).
  virtual void ResetToolbarButtons(int count) = 0;
  // A page's own button behind the common ones; false when there is no such index.
  virtual bool SetToolbarButton(int index, int command, int style, int image) = 0;
  // The page's toolbar when `entering`, else the common one; -1 without a toolbar.
  virtual int SetClientsToolbar(bool entering) = 0;
  virtual int SetGroupsToolbar(bool entering) = 0;
  virtual int SetActiveTasksToolbar(bool entering) = 0;
  virtual int SetScheduledTasksToolbar(bool entering) = 0;
  virtual int SetAlertsToolbar(bool entering) = 0;

  // ---- Jumps ----
  // The Alerts pane, keeping the alert client filter the Clients page stored.
  virtual void ShowAlertsOfCheckedClients() = 0;
  // Starts the deployment tool for these ';'-joined client names.
  virtual void LaunchDeploymentTool(const QString& targets) = 0;

  // ---- The status bar's progress display of a list load ----
  virtual void ProgressStart() = 0;                  // the bar appears
  virtual void ProgressRecords(int done, int total) = 0;  // "N% complete."
  virtual void ProgressPosition(int percent) = 0;    // the bar's position
  virtual void ProgressEnd() = 0;                    // the bar goes, the status text comes back

  // While blocked the frame paints but takes no input (mouse, keys, closing).
  virtual void SetInputBlocked(bool blocked) = 0;

  virtual TabViewPointers& Views() = 0;
};

}  // namespace vr::console
