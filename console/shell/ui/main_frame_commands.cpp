// The main window's commands: its menus and keys, the Go-to commands and the
// section bar, the routing of a command to the shown view's pages, the update
// pass that enables them, and the commands the frame handles itself (outside
// programs, help, the alert export, the report folder commands, the
// password change, the About box).
#include <algorithm>
#include <span>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "console/res/text_ids.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/pane_commands.h"
#include "console/shell/ui/CAboutDlg.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/CTxBar.h"
#include "console/shell/ui/CTxView.h"
#include "console/shell/ui/splitters.h"
#include "console/shell/ui/tab_views.h"
#include "console/shell/widgets/CChangePassword.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {

constexpr int kCmdExit = 57665;
constexpr int kCmdRefresh = 236;
constexpr int kCmdNewTask = 192;
constexpr int kCmdHelp = 253;
constexpr int kCmdNextPane = 57680;
constexpr int kCmdPrevPane = 57681;
constexpr int kCmdChangePassword = 273;
constexpr int kCmdFileCount = 33003;
// These two must equal the first column of their kGoTo rows: GoTo compares the row's own command
// with kCmdAlertsPane, and command 222 passes kCmdReportsPane on to GoTo.
constexpr int kCmdAlertsPane = 329;
constexpr int kCmdReportsPane = 234;

// `command` is the menu's action and carries Ctrl+digit; `twin` gets an action of its own without
// a key. FindGoTo accepts either number, so both lead to the same pane.
struct GoToRow {
  int command, twin, key;
  Pane pane;
  const char* text;
};
// Go-to commands, their toolbar twins, Ctrl+digit and the pane, in pane order.
constexpr GoToRow kGoTo[] = {{183, 129, Qt::Key_1, Pane::kClients, "Go to &Clients Pane"},
                             {184, 130, Qt::Key_2, Pane::kGroups, "Go to &Groups Pane"},
                             {33027, 818, Qt::Key_3, Pane::kAvStatus, "Go to &Antivirus Status Pane"},
                             {198, 131, Qt::Key_4, Pane::kTaskTemplates, "Go to &Task Templates Pane"},
                             {199, 132, Qt::Key_5, Pane::kActiveTasks, "Go to &Active Tasks Pane"},
                             {200, 133, Qt::Key_6, Pane::kSchedTasks, "Go to &Scheduled Tasks Pane"},
                             {329, 1861, Qt::Key_7, Pane::kAlerts, "Go to &Alerts Pane"},
                             {330, 187, Qt::Key_8, Pane::kEmailSettings, "Go to &Email Settings Pane"},
                             {234, 134, Qt::Key_9, Pane::kReports, "Go to &Reports Pane"},
                             {235, 135, Qt::Key_0, Pane::kLog, "Go to &Log Pane"}};

// A menu's item: its command, text and key; command 0 is a separator.
struct MenuRow {
  int command;
  const char* text;
  QKeyCombination key = {};
};
struct MenuTable {
  const char* title;
  // Only menus with a pane other than 0 are entered in m_paneMenus, so Tools and Help are left
  // alone when UpdateCommandStates turns off the menus of pages not shown.
  int pane;  // the pane whose page the menu's items act on (PaneOf's codes); 0 none
  std::span<const MenuRow> rows;
};

// The File menu after Connect / Disconnect, the View menu after the Go-to commands.
constexpr MenuRow kFileMenu[] = {
    {kCmdChangePassword, "Change &Password"}, {0, nullptr}, {kCmdExit, "E&xit", Qt::ALT | Qt::Key_X}};
// Starts with a separator because CreateMenus appends these rows behind the ten Go-to items.
constexpr MenuRow kViewMenu[] = {{0, nullptr},
                                 {kCmdNextPane, "Ne&xt Pane", QKeyCombination(Qt::Key_F6)},
                                 {kCmdPrevPane, "Pre&vious Pane", Qt::SHIFT | Qt::Key_F6},
                                 {kCmdRefresh, "&Refresh", QKeyCombination(Qt::Key_F5)}};
// The numbers 215, 175, 304, 307, 447 and 256 are listed again in UpdateCommandStates, and 400 is
// handled there by itself; renumber them in both places.
constexpr MenuRow kClientsMenu[] = {
    {136, "&Refresh Clients"},
    {137, "Add to &Group..."},
    {139, "&Delete Clients"},
    {140, "Check &All"},
    {141, "&Uncheck All"},
    {400, "Restore Deleted Clients..."},
    {880, "Select all Unsupported Clients"},
    {407, "&Find Client..."},
    {0, nullptr},
    {215, "E&xecute Task..."},
    {175, "Client Propert&ies..."},
    {304, "Ping &Client"},
    {307, "Manage Client's &Services"},
    {447, "Ins&tall Vestrel Products..."},
    {256, "Import Tasks Temp&lates from Selected Clients"},
    {0, nullptr},
    {142, "Refresh G&roups"},
    {143, "&New Group..."},
    {144, "D&elete Group"},
    {145, "Group &Properties..."},
    {146, "Re&move Client from Group"}};
constexpr MenuRow kAvStatusMenu[] = {{33044, "Search..."},        {0, nullptr},  {33021, "Export &List..."},
                                     {33050, "Export selected..."}, {0, nullptr}, {33022, "&Refresh"}};
constexpr MenuRow kTasksMenu[] = {{kCmdNewTask, "&New Task...", Qt::CTRL | Qt::Key_N},
                                  {147, "&Refresh Templates"},
                                  {149, "&Delete Template"},
                                  {0, nullptr},
                                  {152, "Refresh &Active Tasks"},
                                  {153, "&Stop Task"},
                                  {154, "Stop A&ll"},
                                  {155, "Delete &Selected"},
                                  {158, "Task &Properties..."},
                                  {0, nullptr},
                                  {159, "Refresh Sc&heduled Tasks"},
                                  {160, "New Scheduled &Task..."},
                                  {161, "R&un Now"},
                                  {162, "Delete Sche&duled Task"},
                                  {163, "Rena&me..."},
                                  {164, "Scheduled Task Pr&operties..."}};
constexpr MenuRow kAlertsMenu[] = {{1910, "&Refresh Alerts"},        {1980, "&Delete Selected"},
                                   {1890, "Mark as &Read"},          {1900, "Mark as &Unread"},
                                   {33047, "&Export Alerts..."},     {0, nullptr},
                                   {1990, "Reload E-mail Settings"}, {2000, "&Add Address..."},
                                   {2140, "Delete Add&resses"}};
constexpr MenuRow kReportsMenu[] = {{222, "&New Report..."},
                                    {33000, "Create report file"},
                                    {33001, "New folder..."},
                                    {33002, "Refresh folder list"},
                                    {kCmdFileCount, "Show file count in folders"},
                                    {0, nullptr},
                                    {171, "&Clear Activity Log"}};
constexpr MenuRow kToolsMenu[] = {{32773, "Deployment Tool"},
                                  {33039, "Vestrel &Update Server"},
                                  {0, nullptr},
                                  {33023, "&Network Builder Wizard"},
                                  {33062, "Import/Export &Settings Wizard"},
                                  {33045, "&Update Settings..."},
                                  {33008, "Settings"}};
constexpr MenuRow kHelpMenu[] = {{kCmdHelp, "Help Topics", QKeyCombination(Qt::Key_F1)},
                                 {251, "Online Support"},
                                 {252, "Visit Vestrel Web Site"},
                                 {33031, "Vestrel Knowledge Base"},
                                 {0, nullptr},
                                 {kCmdAbout, "&About..."}};
// The menus after File and View, in the bar's order.
constexpr MenuTable kMenus[] = {{"&Clients && Groups", 1, kClientsMenu}, {"A&ntivirus Status", 11, kAvStatusMenu},
                                {"&Tasks", 3, kTasksMenu},                 {"&Alerts", 6, kAlertsMenu},
                                {"&Reports", 8, kReportsMenu},             {"T&ools", 0, kToolsMenu},
                                {"&Help", 0, kHelpMenu}};

// Looks in both number columns. Null means that the command is no Go-to command, which
// OnFrameCommand uses to fall through to its switch.
const GoToRow* FindGoTo(int command) {
  for (const GoToRow& row : kGoTo) {
    if (row.command == command || row.twin == command) return &row;
  }
  return nullptr;
}

// The refresh command of each page (F5), by view and page.
int RefreshCommand(int view, int page) {
  // Rows are views, columns are pages: view 1, page 2 gives 159, the refresh of the scheduled
  // tasks. 0 stands for a place with nothing to refresh, and F5 then does nothing.
  static const int kRefresh[4][3] = {{136, 142, 33022}, {147, 152, 159}, {1910, 1990, 0}, {878, 0, 0}};
  if (view < 0 || view > 3 || page < 0 || page > 2) return 0;
  return kRefresh[view][page];
}

// The pane code of the page shown (the toolbar's codes; 8 Reports, 9 Log).
int PaneOf(int view, int page) {
  // The Antivirus Status page is the third page of view 0 but has code 11, so the codes do not
  // simply count through the pages. 0 means no page; it matches none of the menus, so
  // UpdateCommandStates treats each page menu as not shown.
  static const int kPane[4][3] = {{1, 2, 11}, {3, 4, 5}, {6, 7, 0}, {8, 9, 0}};
  if (view < 0 || view > 3 || page < 0 || page > 2) return 0;
  return kPane[view][page];
}

// The web pages of commands 251, 252 and 33031.
const char* WebPage(int command) {
  switch (command) {
    case 251: return "https://support.vestrel.example/";
    case 252: return "https://www.vestrel.example/";
    case 33031: return "https://kb.vestrel.example/";
    default: return nullptr;
  }
}

}  // namespace

// `pane` is a position in kGoTo counted from 1, not a code of PaneOf: 3 gives 33027, the Antivirus
// Status command, whereas PaneOf's 3 is the Task Templates page. Outside 1..10 the answer is 0.
int GoToCommandOfPane(int pane) {
  if (pane < 1 || pane > static_cast<int>(std::size(kGoTo))) return 0;
  return kGoTo[pane - 1].command;
}

// Null for a command that no MakeAction call has registered yet.
QAction* CMainFrame::Action(int command) const {
  const auto it = m_actions.find(command);
  return it == m_actions.end() ? nullptr : it->second;
}

// Keeps one action per command, so a menu item and its key are enabled, disabled and renamed
// together. A second call for the same command reuses the action: an empty text or key leaves the
// present one in place. The frame is the action's Qt parent and deletes it.
QAction* CMainFrame::MakeAction(int command, const QString& text, const QKeySequence& key) {
  QAction* action = Action(command);
  if (action == nullptr) {
    action = new QAction(text, this);
    // UpdateCommandStates reads the number back from here when it walks a menu's items.
    action->setData(command);
    connect(action, &QAction::triggered, this, [this, command] { (void)OnCommand(command); });
    m_actions[command] = action;
    addAction(action);  // its key works wherever the focus is in the frame
  } else if (!text.isEmpty()) {
    action->setText(text);
  }
  if (!key.isEmpty()) action->setShortcut(key);
  action->setShortcutContext(Qt::WindowShortcut);
  return action;
}

// Builds the menu bar from the tables, making each command's action on the way. The order matters
// at the end: the file count item must exist before it is made checkable, and the menus must exist
// before they are connected.
void CMainFrame::CreateMenus() {
  QMenuBar* bar = menuBar();
  auto fill = [this](QMenu* menu, std::span<const MenuRow> rows) {
    for (const MenuRow& row : rows) {
      if (row.command == 0) {
        menu->addSeparator();
        continue;
      }
      const QKeySequence key = row.key.toCombined() != 0 ? QKeySequence(row.key) : QKeySequence();
      menu->addAction(MakeAction(row.command, QString::fromUtf8(row.text), key));
    }
  };
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->addAction(MakeAction(kCmdConnect, ResText(kTextConnectMenu)));
  fill(file, kFileMenu);

  QMenu* view = bar->addMenu(QStringLiteral("&View"));
  for (const GoToRow& row : kGoTo) {
    view->addAction(MakeAction(row.command, QString::fromUtf8(row.text), QKeySequence(Qt::CTRL | row.key)));
    // The toolbar's number is in no menu, but needs an action so that it can be triggered and
    // enabled like the others.
    MakeAction(row.twin, QString::fromUtf8(row.text));
  }
  fill(view, kViewMenu);

  for (const MenuTable& table : kMenus) {
    QMenu* menu = bar->addMenu(QString::fromUtf8(table.title));
    if (table.pane != 0) m_paneMenus[table.pane] = menu;
    fill(menu, table.rows);
  }
  Action(kCmdFileCount)->setCheckable(true);

  for (QMenu* menu : bar->findChildren<QMenu*>()) {
    // States are worked out just before a menu opens, so the user sees them as they are at that
    // moment.
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
  }
}

QMenu* CMainFrame::PaneMenu(int pane) {
  const auto it = m_paneMenus.find(pane);
  return it == m_paneMenus.end() ? nullptr : it->second;
}

// Works out every action's state anew in several passes. The first loop may switch an action on;
// the later passes only switch off what it left on. Keep that order and direction: a later pass
// that enabled an action would undo the input block or the toolbar's answer.
void CMainFrame::UpdateCommandStates() {
  const int page = m_right ? m_right->GetActiveIndex() : -1;
  // Without a view the page is -1, PaneOf gives 0, and no page counts as shown.
  const int shown = PaneOf(m_rightIndex, page);
  // A connection value of -1 counts as an attempt under way, during which Connect is off.
  const bool busy = m_ctx ? m_ctx->connection.load() == -1 : false;
  const bool connected = IsConnected();
  for (auto& [command, action] : m_actions) {
    bool enabled = true;
    if (command == kCmdConnect || command == kCmdDisconnect) {
      enabled = !busy && !m_connectRunning;
      // One item serves both ways: the File menu holds only the Connect command, and its text
      // changes with the connection. OnFrameCommand sends both numbers to ConnectToServer.
      action->setText(ResText(connected ? kTextDisconnectMenu : kTextConnectMenu));
    } else if (const auto model = m_toolbar.CommandEnabled(command)) {
      // The toolbar's state decides where it knows the command; one it does not know keeps the
      // default, enabled.
      enabled = *model;
    }
    // A command of the Tasks or Alerts pages acts on its page only, and
    // through the server: shown elsewhere, or offline, it would do nothing.
    if (const int pane = PaneOfCommand(command); pane >= 3 && pane <= 7) {
      // For example, with Alerts shown (6), a command of pane 4 goes off even if the toolbar would
      // allow it.
      enabled = enabled && pane == shown && connected;
    }
    // While a long load blocks input, all actions go off, and with them their keys.
    action->setEnabled(enabled && !m_inputBlocked);
  }
  // "Restore Deleted Clients" only when the client list holds deleted ones.
  if (QAction* restore = Action(400); restore && m_ctx) {
    // This method runs at each opening of a menu, so the client list is searched again only when
    // the tables' version has changed; otherwise the remembered answer serves.
    if (m_deletedVersion != m_ctx->tables.version()) {
      m_ctx->tables.read([this](const ClientTables& t) {
        m_deletedVersion = m_ctx->tables.version();
        m_anyDeleted = std::any_of(t.clients.begin(), t.clients.end(),
                                   [](const auto& c) { return c.deleted != 0 || c.completely_deleted != 0; });
        return 0;
      });
    }
    // isEnabled is part of the condition so that the result of the first loop still counts.
    restore->setEnabled(m_anyDeleted && restore->isEnabled());
  }
  // The Clients page's own commands follow its right-click menu's rules.
  if (m_hooks.clients_command_state) {
    for (int command : {215, 175, 304, 307, 447, 256}) {
      QAction* a = Action(command);
      // An action already off is skipped, as the hook's answer could otherwise switch it on again.
      if (a == nullptr || !a->isEnabled()) continue;
      if (const auto state = m_hooks.clients_command_state(command)) a->setEnabled(*state);
    }
  }
  // A page's menu items act on the page shown.
  for (auto& [pane, menu] : m_paneMenus) {
    // Page 11 belongs to two menus: while it is shown, both Clients & Groups and Antivirus Status
    // stay usable, but with page 1 shown only the first does. The last branch is for the Reports
    // menu, pane 8, which also serves the log page.
    const bool own = pane == 1   ? (shown == 1 || shown == 2 || shown == 11)
                     : pane == 3 ? (shown >= 3 && shown <= 5)
                     : pane == 6 ? (shown == 6 || shown == 7)
                     : pane == 11 ? shown == 11
                                 : (shown == 8 || shown == 9);
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      const int command = a->data().toInt();
      // These two are not tied to the page shown; 222 goes to the Reports pane by itself. Either
      // can still be off from the passes above.
      if (command == kCmdNewTask || command == 222) continue;
      if (!own) a->setEnabled(false);
    }
  }
}

// Brings all states up to date first, so the answer does not depend on when a menu was last
// opened.
bool CMainFrame::IsCommandEnabled(int command) {
  UpdateCommandStates();
  QAction* a = Action(command);
  return a != nullptr && a->isEnabled();
}

// The one entrance for menu items and keys: the shown view's pages are offered the command first,
// and the frame handles what they leave. The result tells whether anybody took it. The block is
// tested here too, for callers that do not come through an action.
bool CMainFrame::OnCommand(int command) {
  if (m_inputBlocked) return false;
  // F5 is the shown page's refresh: offered to the pages in tab order, a
  // hidden page of the view would take it.
  if (command == kCmdRefresh) return OnFrameCommand(command);
  if (m_right && m_right->OnCmdMsg(command)) return true;
  return OnFrameCommand(command);
}

// Replaces the right-hand view with tab view 0..3, built by a hook when one is set and by the
// standard class otherwise. An index out of range, or a call before the splitter exists, changes
// nothing.
void CMainFrame::ActivateTabView(int index) {
  if (index < 0 || index > 3 || !m_splitter) return;
  // The status bar belongs to the pane shown: the new view's page sets its own.
  if (index != m_rightIndex) SetStatusText(QString());
  // Stays set for the whole replacement, in which the new view is created and activates its first
  // page.
  m_viewSwitching = true;
  const int done = m_splitter->ReplaceView(0, 1, [this, index](QWidget* parent) -> QWidget* {
    CPropertyView* view = nullptr;
    switch (index) {
      case 0: view = m_hooks.clients_tab ? m_hooks.clients_tab(this, parent) : new CTabClients(this, parent); break;
      case 1: view = m_hooks.tasks_tab ? m_hooks.tasks_tab(this, parent) : new CTabTasks(this, parent); break;
      case 2: view = m_hooks.alerts_tab ? m_hooks.alerts_tab(this, parent) : new CTabAlerts(this, parent); break;
      default: view = m_hooks.logs_tab ? m_hooks.logs_tab(this, parent) : new CTabLogs(this, parent); break;
    }
    (void)view->Create();
    return view;
  });
  if (done) {
    // Taken over only after success, so that m_right and m_rightIndex change together; PaneOf and
    // RefreshCommand depend on the two matching.
    m_right = qobject_cast<CPropertyView*>(m_splitter->widget(1));
    m_rightIndex = index;
    m_txView->Bar()->SelectButton(index);
  }
  m_viewSwitching = false;
  UpdateCommandStates();
}

// Brings up the view that holds the pane, then the page within it. Switching to page 1 of another
// view, for instance, makes that view with loading off, so its page 0 fetches nothing, and then
// SetActivePage(1) loads the page that is wanted.
void CMainFrame::ShowPane(Pane pane) {
  const auto [view, page] = PlaceOfPane(pane);
  bool made = false;
  if (view != m_rightIndex || m_right == nullptr) {
    // The new view activates its first page as it is made: that page loads
    // only when it is the one wanted, below.
    if (m_ctx) m_ctx->load_on_activation = false;
    ActivateTabView(view);
    if (m_ctx) m_ctx->load_on_activation = true;
    // Tells a view that was really made from a switch that did not take place; only a new view
    // needs its first page activated a second time.
    made = m_rightIndex == view && m_right != nullptr;
  }
  // Repeated here because ActivateTabView, which also marks the button, is skipped when the view
  // is already shown.
  m_txView->Bar()->SelectButton(view);
  if (m_right) {
    if (made && m_right->GetActiveIndex() == page) {
      // Already current, activated without its load: activated again, loading.
      if (CPropertyViewPage* current = m_right->GetActivePage()) (void)current->OnSetActive();
    } else {
      (void)m_right->SetActivePage(page);
    }
  }
  UpdateCommandStates();
}

// Calls ShowPane directly and not GoTo, which would clear the client filter that this jump has to
// keep.
void CMainFrame::ShowAlertsOfCheckedClients() { ShowPane(Pane::kAlerts); }

void CMainFrame::GoTo(int command) {
  const GoToRow* row = FindGoTo(command);
  if (row == nullptr) return;
  // Going to Alerts by command shows the alerts unfiltered. The test uses the row's command, so
  // the toolbar's number 1861 clears the filter just like 329.
  if (row->command == kCmdAlertsPane && m_ctx) {
    m_ctx->alert_client_filter.clear();
    m_ctx->alert_client_filter.shrink_to_fit();
  }
  ShowPane(row->pane);
}

// `step` is 1 or -1 here. The present place is found by comparing view and page with each row's;
// if none matches, counting starts from the first pane.
void CMainFrame::NextPane(int step) {
  // The ten panes in Go-to order, wrapping.
  int current = 0;
  const int page = m_right ? m_right->GetActiveIndex() : 0;
  for (int i = 0; i < static_cast<int>(std::size(kGoTo)); ++i) {
    const PanePlace place = PlaceOfPane(kGoTo[i].pane);
    if (place.view == m_rightIndex && place.page == page) current = i;
  }
  const int n = static_cast<int>(std::size(kGoTo));
  // Adding n keeps the left side of % from going negative: back from the first pane is (0 - 1 +
  // 10) % 10 = 9, and on from the last is (9 + 1 + 10) % 10 = 0.
  const GoToRow& next = kGoTo[(current + step + n) % n];
  ShowPane(next.pane);
}

// Handles what the pages did not take. True means that the command belongs to the frame, not that
// something happened: a command whose hook is not set, or a refresh on a page without one, still
// returns true.
bool CMainFrame::OnFrameCommand(int command) {
  if (FindGoTo(command)) {
    GoTo(command);
    return true;
  }
  switch (command) {
    case kCmdConnect:
    case kCmdDisconnect: ConnectToServer(); return true;
    case kCmdExit: close(); return true;
    case kCmdAbout: ShowAbout(); return true;
    case kCmdNextPane: NextPane(1); return true;
    case kCmdPrevPane: NextPane(-1); return true;
    case kCmdRefresh: {
      // The shown page's own refresh, to that page alone.
      const int refresh = RefreshCommand(m_rightIndex, m_right ? m_right->GetActiveIndex() : -1);
      CPropertyViewPage* shown = m_right ? m_right->GetActivePage() : nullptr;
      if (refresh != 0 && shown) (void)shown->OnCommand(refresh);
      return true;
    }
    case 32773: LaunchDeploymentTool(QString()); return true;
    case 33039: ShowToolResult(m_tools->LaunchUpdateServerConfig()); return true;
    case 253:
    case 254:
    case 255:
      // Without a context the help is looked for from the current folder.
      ShowToolResult(m_tools->OpenHelp(m_ctx ? m_ctx->program_folder() : std::string(".")));
      return true;
    case 251:
    case 252:
    case 33031: ShowToolResult(m_tools->Open(WebPage(command))); return true;
    case 33023:
      if (m_hooks.network_builder) m_hooks.network_builder();
      return true;
    case 33062:
      if (m_hooks.settings_wizard) m_hooks.settings_wizard();
      return true;
    case 33045:
      if (m_hooks.update_settings) m_hooks.update_settings(this);
      return true;
    case 33008:
      if (m_hooks.retention_settings) m_hooks.retention_settings(this);
      return true;
    case 33047:
      if (m_hooks.export_alerts) m_hooks.export_alerts(this);
      return true;
    case 33000:
    case 33001:
      if (m_hooks.report_folder_command) m_hooks.report_folder_command(command);
      return true;
    case 33002:
      // Offline the command is accepted but does nothing.
      if (m_ctx && m_ctx->connected() && m_hooks.refresh_report_folders) m_hooks.refresh_report_folders();
      return true;
    case kCmdFileCount:
      // Qt flips a checkable action before it emits triggered, so a click on the item passes the
      // new state.
      if (m_hooks.report_file_count) m_hooks.report_file_count(Action(kCmdFileCount)->isChecked());
      return true;
    case 222:
      // The pane is shown first in any case. Offline, the command then starts connecting instead
      // of the wizard, which has to be asked for again afterwards.
      GoTo(kCmdReportsPane);
      if (!IsConnected()) {
        ConnectToServer();
      } else if (m_hooks.report_wizard) {
        m_hooks.report_wizard();
      }
      return true;
    case kCmdChangePassword: ChangePassword(); return true;
    default: return false;
  }
}

void CMainFrame::ShowAbout() {
  CAboutDlg about(this);
  // Runs modally, so the dialog on the stack lives until it is closed.
  about.exec();
}

void CMainFrame::ChangePassword() {
  // Nothing opens without a changer, or while a connect sequence is running, since the change
  // would use that sequence's workers.
  if (!m_passwordChanger || m_connectRunning) return;
  CChangePassword dialog(this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The change waits for the server: on the connect sequence's worker.
  (void)m_connectWorkers.start("ChangePassword", [changer = m_passwordChanger,
                                                  current = dialog.CurrentPassword().toStdString(),
                                                  next = dialog.NewPassword().toStdString()](std::stop_token) {
    // Works on copies of the changer and both passwords, because the dialog and this call are
    // usually gone by the time the worker gets here.
    changer(current, next);
  });
}

}  // namespace vr::console
