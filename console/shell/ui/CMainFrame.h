// The console's main window: the toolbar, the status bar with its progress
// display, and a splitter holding the section bar (CTxView) on the left and
// one of the four tab views on the right, exchanged as the user moves between
// panes. It keeps the toolbar and the menus in step with the page shown,
// routes every command to the page that handles it (then to its own), and
// offers the pages the frame services (frame_services.h).
//
// Everything here runs on the GUI thread. Other threads reach the frame
// through ConsoleUi (CConsoleUiBridge), whose calls are queued to it. Boxes are
// shown without a nested wait (QMessageBox::open); an answer acts through its
// callback. Closing never waits for the network on the GUI thread: a logoff or
// a login under way runs on its worker, and the close comes back when it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QRect>

#include "common/base/worker_pool.h"
#include "console/shell/ui/ConnectServerDlg.h"
#include "console/shell/ui/frame_services.h"
#include "console/shell/ui/outside_tools.h"
#include "console/shell/ui/panes.h"
#include "console/shell/ui/scripted_user.h"
#include "console/shell/ui/toolbar_model.h"
#include "console/shell/ui/window_placement.h"
#include "console/shell/widgets/widget_messages.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;

namespace vr {
class IniTreeDb;
}

namespace vr::console {

class ConsoleContext;
class CMyToolbar;
class CPaneSplitterWnd;
class CProgressBar;
class CPropertyView;
class CTxView;

// The frame's minimum size: a width or height of this or less is refused.
inline constexpr int kMinFrameWidth = 650;
inline constexpr int kMinFrameHeight = 558;
inline constexpr int kActiveTasksTimerId = 7545;

// A proposed frame rectangle after the size rule: a width of 650 or less keeps
// the last accepted left and right edges, a height of 558 or less the top and
// bottom. `refused` tells whether either was put back.
QRect LimitFrameSizing(const QRect& proposed, const QRect& accepted, bool* refused);

// What the pages of other subsystems give the frame's commands. Unset hooks
// leave their commands without effect.
struct FrameHooks {
  std::function<void()> network_builder;           // 33023
  std::function<void()> settings_wizard;           // 33062
  std::function<void(QWidget*)> update_settings;   // 33045
  // 33008: the result-retention settings, the server's and the console's.
  std::function<void(QWidget*)> retention_settings;
  // 33047: the Alerts pane's list exported to a file the user chooses (the
  // dialogs over the given window).
  std::function<void(QWidget*)> export_alerts;
  std::function<void()> report_wizard;         // 222, after the Reports pane shows
  std::function<void(bool)> report_file_count;  // 33003: show file counts
  std::function<void()> refresh_active_tasks;  // timer 7545
  // 33000 / 33001: the report folder view's create-report and new-folder.
  std::function<void(int)> report_folder_command;
  // 33002: the server asked to scan its report folders again (while connected).
  std::function<void()> refresh_report_folders;
  // The Clients tab view with its built pages (unset: the pages' titles only).
  std::function<CTabClients*(CFrameServices*, QWidget*)> clients_tab;
  // The Logs tab view (Reports, Activity Log) with its built pages (unset: the
  // pages' titles only).
  std::function<CTabLogs*(CFrameServices*, QWidget*)> logs_tab;
  // The Alerts tab view with its built pages (unset: the pages' titles only).
  std::function<CTabAlerts*(CFrameServices*, QWidget*)> alerts_tab;
  // Whether a command of the Clients page's own (the ones of its right-click
  // menu) is enabled for the page shown now; nullopt: no such page.
  std::function<std::optional<bool>(int command)> clients_command_state;
  // The Tasks tab view (Task Templates, Active Tasks, Scheduled Tasks) with
  // its built pages (unset: the pages' titles only).
  std::function<CTabTasks*(CFrameServices*, QWidget*)> tasks_tab;
};

// The Go-to command of pane number `pane` (a Pane's value, 1 Clients to
// 10 Log); 0 outside 1..10.
int GoToCommandOfPane(int pane);

class CMainFrame : public QMainWindow, public CFrameServices {
  Q_OBJECT

 public:
  // `ctx` may be null (tests of the window alone); `launcher` starts the
  // outside programs (null: the system's).
  explicit CMainFrame(ConsoleContext* ctx, const std::string& machine_root, ProcessLauncher* launcher = nullptr,
                      QWidget* parent = nullptr);
  ~CMainFrame() override;

  // ---- CFrameServices ----
  void SetStatusText(const QString& text) override;
  int UpdateToolbarForPane(ToolbarPane pane, int state) override;
  void UpdateMenuForPane(int menu) override;
  void ResetToolbarButtons(int count) override;
  bool SetToolbarButton(int index, int command, int style, int image) override;
  int SetClientsToolbar(bool entering) override { return SetPageToolbar(1, entering); }
  int SetGroupsToolbar(bool entering) override { return SetPageToolbar(2, entering); }
  int SetActiveTasksToolbar(bool entering) override { return SetPageToolbar(4, entering); }
  int SetScheduledTasksToolbar(bool entering) override { return SetPageToolbar(5, entering); }
  int SetAlertsToolbar(bool entering) override { return SetPageToolbar(6, entering); }
  void ShowAlertsOfCheckedClients() override;
  void LaunchDeploymentTool(const QString& targets) override;
  void ProgressStart() override;
  void ProgressRecords(int done, int total) override;
  void ProgressPosition(int percent) override;
  void ProgressEnd() override;
  void SetInputBlocked(bool blocked) override;
  TabViewPointers& Views() override { return m_views; }

  // ---- Panes and commands ----
  // Shows view `index` (0 Clients, 1 Tasks, 2 Alerts, 3 Logs) in the right pane.
  void ActivateTabView(int index);
  // A Go-to command's pane: its view, its page, the section button.
  void ShowPane(Pane pane);
  // Runs a command as the menu or toolbar would: the shown view's pages first,
  // then the frame. False when nobody handled it.
  bool OnCommand(int command);
  // Whether the command is enabled now (after the update pass).
  bool IsCommandEnabled(int command);
  // Refreshes the enabled state and texts of every command.
  void UpdateCommandStates();
  QAction* Action(int command) const;
  CPropertyView* RightView() const { return m_right; }
  int RightViewIndex() const { return m_rightIndex; }
  CTxView* SectionView() const { return m_txView; }
  CPaneSplitterWnd* Splitter() const { return m_splitter; }
  const CToolbarModel& Toolbar() const { return m_toolbar; }
  CMyToolbar* ToolbarWidget() const { return m_toolbarWidget; }
  QLabel* StatusPane() const { return m_statusPane; }
  CProgressBar* Progress() const { return m_progress.get(); }
  bool ViewSwitching() const { return m_viewSwitching; }
  bool InputBlocked() const { return m_inputBlocked; }

  // ---- Connection ----
  // The title "%s - [%s]" with the server, or the unconnected one.
  void ShowConnection(bool connected, const QString& server);
  // Runs the connect sequence (Connect, Disconnect, message 3602) on its
  // worker; a run under way is not started twice. The frame's part is set by
  // the program (SetConnectRunner).
  void ConnectToServer();
  // The runner of the connect sequence: called on a worker; `closing` tells it
  // the frame is closing, `leave_without_asking` that no question is wanted.
  using ConnectRunner = std::function<void(bool closing, bool leave_without_asking)>;
  void SetConnectRunner(ConnectRunner runner) { m_connectRunner = std::move(runner); }
  // The password change of command 273 (runs on a worker).
  using PasswordChanger = std::function<void(const std::string& current, const std::string& next)>;
  void SetPasswordChanger(PasswordChanger changer) { m_passwordChanger = std::move(changer); }
  bool ConnectRunning() const { return m_connectRunning; }
  // Whether the console is logged in (the context's state; without one, the
  // last ShowConnection).
  bool IsConnected() const;
  // Logs off without the question (message 3602: the server stops, or the
  // user said Yes to the dispatcher's question); during a connect run, once
  // the run has ended.
  void DisconnectWithoutAsking();
  // A close request from another program: answered, then the frame closes and
  // logs off without a question. Returns the process id it answers with.
  qint64 OnSignalOut();
  bool LeaveWithoutAsking() const { return m_leaveWithoutAsking; }

  // ---- Boxes ----
  // Shows a box over the frame without waiting; `done` gets the button. The
  // box goes over the dialog open at the time (the connect dialog among
  // them), so it is never hidden behind one.
  void ShowBox(const QString& text, const QString& caption, MessageIcon icon,
               QMessageBox::StandardButtons buttons = QMessageBox::Ok, std::function<void(int)> done = {});
  // Tests and the scripted user answer boxes instead of a person: a hook that
  // returns a button is used instead of the box.
  using BoxHook = std::function<std::optional<int>(const QString& text, const QString& caption,
                                                   QMessageBox::StandardButtons buttons)>;
  void SetBoxHook(BoxHook hook) { m_boxHook = std::move(hook); }
  const BoxHook& CurrentBoxHook() const { return m_boxHook; }
  // The boxes shown and not yet answered.
  int OpenBoxes() const;

  // ---- The connect sequence's windows ----
  // The connect dialog over the frame, without a nested wait; `reply` gets
  // OK with the server and password, or Cancel (also when the dialog goes with
  // the frame or a close request). While a box is open (a wrong password, a
  // server that stopped), the dialog waits until it has been answered.
  using ServerReply = std::function<void(bool ok, const std::string& server, const std::string& password)>;
  void AskServer(const std::vector<std::string>& servers, const std::string& last, ServerReply reply);
  // The suspended console: shown, its waiting text, closed.
  void ShowSuspended(const QString& text, const QString& waiting);
  void SetSuspendedText(const QString& waiting);
  void CloseSuspended();
  CSuspendedConsole* Suspended() const { return m_suspended; }
  ConnectServerDlg* ConnectDialog() const { return m_connectDialog; }
  // The scripted user of --screenshot / --connect (null: a person).
  void SetScriptedUser(CScriptedUser* user);

  // ---- Timer 7545 ----
  void StartActiveTasksTimer(int ms);
  bool ActiveTasksTimerRunning() const;

  FrameHooks& Hooks() { return m_hooks; }
  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  ConsoleContext* Context() const { return m_ctx; }
  COutsideTools& Tools() { return *m_tools; }

  // The accepted rectangle of the size rule.
  QRect AcceptedGeometry() const { return m_accepted; }
  // Applies the size rule to a proposed rectangle (logs 63117 when refused).
  QRect OnSizing(const QRect& proposed);

  static QString TitleText(bool connected, const QString& server);

 signals:
  // The close went through: placement saved, the window about to go.
  void frameClosed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateToolbar();
  void CreateStatusBar();
  void CreateClient();
  void CreateMenus();
  void RebuildToolbar();
  int SetPageToolbar(int pane, bool entering);
  QAction* MakeAction(int command, const QString& text, const QKeySequence& key = {});
  bool OnFrameCommand(int command);
  void GoTo(int command);
  void NextPane(int step);
  void ShowToolResult(const ToolResult& result);
  void ChangePassword();
  void ShowAbout();
  void FinishClose();
  void OnConnectRunEnded();
  QMenu* PaneMenu(int pane);

  ConsoleContext* m_ctx;
  std::string m_machineRoot;
  std::unique_ptr<ProcessLauncher> m_ownLauncher;
  std::unique_ptr<COutsideTools> m_tools;
  CToolbarModel m_toolbar;
  CMyToolbar* m_toolbarWidget = nullptr;
  QLabel* m_statusPane = nullptr;
  std::unique_ptr<CProgressBar> m_progress;
  CPaneSplitterWnd* m_splitter = nullptr;
  CTxView* m_txView = nullptr;
  CPropertyView* m_right = nullptr;
  int m_rightIndex = 0;
  TabViewPointers m_views;
  std::map<int, QAction*> m_actions;
  std::map<int, QMenu*> m_paneMenus;
  QTimer* m_activeTasksTimer = nullptr;
  QTimer* m_updateTimer = nullptr;
  FrameHooks m_hooks;
  MessageBoxFn m_box = DefaultMessageBox();
  BoxHook m_boxHook;
  ConnectRunner m_connectRunner;
  QPointer<ConnectServerDlg> m_connectDialog;
  std::vector<QPointer<QMessageBox>> m_openBoxes;  // shown by ShowBox, not answered yet
  std::function<void()> m_afterBoxes;               // a connect dialog waiting for them
  QPointer<CSuspendedConsole> m_suspended;
  QPointer<CScriptedUser> m_user;
  PasswordChanger m_passwordChanger;
  bool m_connected = false;
  QString m_server;
  bool m_connectRunning = false;
  // Whether the client list holds deleted clients, as of the tables' version
  // it was found at: looked for again only when the list changed.
  std::optional<uint64_t> m_deletedVersion;
  bool m_anyDeleted = false;
  bool m_closing = false;
  bool m_closePending = false;       // a close waits for the connect run to end
  bool m_closeLogoff = false;        // the connect run is the logoff of a close
  bool m_connectedBeforeRun = false;  // a login refills the Clients page
  bool m_leaveWithoutAsking = false;
  bool m_disconnectPending = false;  // a logoff asked for during a connect run
  bool m_closed = false;
  bool m_viewSwitching = false;
  bool m_inputBlocked = false;
  QRect m_accepted;
  WorkerPool m_connectWorkers;  // last: joined first
};

}  // namespace vr::console
