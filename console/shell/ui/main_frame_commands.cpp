// The main window's commands: its menus and keys, the Go-to commands and the
// section bar, the routing of a command to the shown view's pages, the update
// pass that enables them, and the commands the frame handles itself (outside
// programs, help, result retention, the alert export, the report folder
// commands, the password change, the About box).
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "common/base/bytes.h"
#include "common/proto/messages.h"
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
#include "qcomm/qcomm.h"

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
constexpr int kCmdAlertsPane = 329;
constexpr int kCmdReportsPane = 234;

struct GoToRow {
  int command, twin, key, view, page;
};
// Go-to commands, their toolbar twins, Ctrl+digit, the view and its page.
constexpr GoToRow kGoTo[] = {
    {183, 129, Qt::Key_1, 0, 0},   {184, 130, Qt::Key_2, 0, 1},   {33027, 818, Qt::Key_3, 0, 2},
    {198, 131, Qt::Key_4, 1, 0},   {199, 132, Qt::Key_5, 1, 1},   {200, 133, Qt::Key_6, 1, 2},
    {329, 1861, Qt::Key_7, 2, 0},  {330, 187, Qt::Key_8, 2, 1},   {234, 134, Qt::Key_9, 3, 0},
    {235, 135, Qt::Key_0, 3, 1}};

const GoToRow* FindGoTo(int command) {
  for (const GoToRow& row : kGoTo) {
    if (row.command == command || row.twin == command) return &row;
  }
  return nullptr;
}

// The refresh command of each page (F5), by view and page.
int RefreshCommand(int view, int page) {
  static const int kRefresh[4][3] = {{136, 142, 33022}, {147, 152, 159}, {1910, 1990, 0}, {878, 0, 0}};
  if (view < 0 || view > 3 || page < 0 || page > 2) return 0;
  return kRefresh[view][page];
}

// The pane code of the page shown (the toolbar's codes; 8 Reports, 9 Log).
int PaneOf(int view, int page) {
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

bool HasHtmlEnding(const QString& name) {
  for (const char* ending : {".html", ".HTML", ".htm", ".HTM"}) {
    if (name.endsWith(QLatin1String(ending))) return true;
  }
  return false;
}

}  // namespace

int GoToCommandOfPane(int pane) {
  if (pane < 1 || pane > static_cast<int>(std::size(kGoTo))) return 0;
  return kGoTo[pane - 1].command;
}

QString AlertExportName(const QString& chosen) {
  return HasHtmlEnding(chosen) ? chosen : chosen + QStringLiteral(".html");
}

QAction* CMainFrame::Action(int command) const {
  const auto it = m_actions.find(command);
  return it == m_actions.end() ? nullptr : it->second;
}

QAction* CMainFrame::MakeAction(int command, const QString& text, const QKeySequence& key) {
  QAction* action = Action(command);
  if (action == nullptr) {
    action = new QAction(text, this);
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

void CMainFrame::CreateMenus() {
  QMenuBar* bar = menuBar();
  auto add = [this](QMenu* menu, int command, const char* text, const QKeySequence& key = {}) {
    menu->addAction(MakeAction(command, QString::fromUtf8(text), key));
  };
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->addAction(MakeAction(kCmdConnect, ResText(343)));
  add(file, kCmdChangePassword, "Change &Password");
  file->addSeparator();
  add(file, kCmdExit, "E&xit", QKeySequence(Qt::ALT | Qt::Key_X));

  QMenu* view = bar->addMenu(QStringLiteral("&View"));
  const char* kGoToTexts[] = {"Go to &Clients Pane",         "Go to &Groups Pane",
                              "Go to &Antivirus Status Pane", "Go to &Task Templates Pane",
                              "Go to &Active Tasks Pane",     "Go to &Scheduled Tasks Pane",
                              "Go to &Alerts Pane",           "Go to &Email Settings Pane",
                              "Go to &Reports Pane",          "Go to &Log Pane"};
  for (size_t i = 0; i < std::size(kGoTo); ++i) {
    add(view, kGoTo[i].command, kGoToTexts[i], QKeySequence(Qt::CTRL | kGoTo[i].key));
    MakeAction(kGoTo[i].twin, QString::fromUtf8(kGoToTexts[i]));
  }
  view->addSeparator();
  add(view, kCmdNextPane, "Ne&xt Pane", QKeySequence(Qt::Key_F6));
  add(view, kCmdPrevPane, "Pre&vious Pane", QKeySequence(Qt::SHIFT | Qt::Key_F6));
  add(view, kCmdRefresh, "&Refresh", QKeySequence(Qt::Key_F5));

  QMenu* clients = bar->addMenu(QStringLiteral("&Clients && Groups"));
  m_paneMenus[1] = clients;
  add(clients, 136, "&Refresh Clients");
  add(clients, 137, "Add to &Group...");
  add(clients, 139, "&Delete Clients");
  add(clients, 140, "Check &All");
  add(clients, 141, "&Uncheck All");
  add(clients, 400, "Restore Deleted Clients...");
  add(clients, 880, "Select all Unsupported Clients");
  add(clients, 407, "&Find Client...");
  clients->addSeparator();
  add(clients, 215, "E&xecute Task...");
  add(clients, 175, "Client Propert&ies...");
  add(clients, 304, "Ping &Client");
  add(clients, 307, "Manage Client's &Services");
  add(clients, 447, "Ins&tall Vestrel Products...");
  add(clients, 256, "Import Tasks Temp&lates from Selected Clients");
  clients->addSeparator();
  add(clients, 142, "Refresh G&roups");
  add(clients, 143, "&New Group...");
  add(clients, 144, "D&elete Group");
  add(clients, 145, "Group &Properties...");
  add(clients, 146, "Re&move Client from Group");

  QMenu* av = bar->addMenu(QStringLiteral("A&ntivirus Status"));
  m_paneMenus[11] = av;
  add(av, 33044, "Search...");
  av->addSeparator();
  add(av, 33021, "Export &List...");
  add(av, 33050, "Export selected...");
  av->addSeparator();
  add(av, 33022, "&Refresh");

  QMenu* tasks = bar->addMenu(QStringLiteral("&Tasks"));
  m_paneMenus[3] = tasks;
  add(tasks, kCmdNewTask, "&New Task...", QKeySequence(Qt::CTRL | Qt::Key_N));
  add(tasks, 147, "&Refresh Templates");
  add(tasks, 149, "&Delete Template");
  tasks->addSeparator();
  add(tasks, 152, "Refresh &Active Tasks");
  add(tasks, 153, "&Stop Task");
  add(tasks, 154, "Stop A&ll");
  add(tasks, 155, "Delete &Selected");
  add(tasks, 158, "Task &Properties...");
  tasks->addSeparator();
  add(tasks, 159, "Refresh Sc&heduled Tasks");
  add(tasks, 160, "New Scheduled &Task...");
  add(tasks, 161, "R&un Now");
  add(tasks, 162, "Delete Sche&duled Task");
  add(tasks, 163, "Rena&me...");
  add(tasks, 164, "Scheduled Task Pr&operties...");

  QMenu* alerts = bar->addMenu(QStringLiteral("&Alerts"));
  m_paneMenus[6] = alerts;
  add(alerts, 1910, "&Refresh Alerts");
  add(alerts, 1980, "&Delete Selected");
  add(alerts, 1890, "Mark as &Read");
  add(alerts, 1900, "Mark as &Unread");
  add(alerts, 33047, "&Export Alerts...");
  alerts->addSeparator();
  add(alerts, 1990, "Reload E-mail Settings");
  add(alerts, 2000, "&Add Address...");
  add(alerts, 2140, "Delete Add&resses");

  QMenu* reports = bar->addMenu(QStringLiteral("&Reports"));
  m_paneMenus[8] = reports;
  add(reports, 222, "&New Report...");
  add(reports, 33000, "Create report file");
  add(reports, 33001, "New folder...");
  add(reports, 33002, "Refresh folder list");
  add(reports, kCmdFileCount, "Show file count in folders");
  Action(kCmdFileCount)->setCheckable(true);
  reports->addSeparator();
  add(reports, 171, "&Clear Activity Log");

  QMenu* tools = bar->addMenu(QStringLiteral("T&ools"));
  add(tools, 32773, "Deployment Tool");
  add(tools, 33039, "Vestrel &Update Server");
  tools->addSeparator();
  add(tools, 33023, "&Network Builder Wizard");
  add(tools, 33062, "Import/Export &Settings Wizard");
  add(tools, 33045, "&Update Settings...");
  add(tools, 33008, "Settings");

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  add(help, kCmdHelp, "Help Topics", QKeySequence(Qt::Key_F1));
  add(help, 251, "Online Support");
  add(help, 252, "Visit Vestrel Web Site");
  add(help, 33031, "Vestrel Knowledge Base");
  help->addSeparator();
  add(help, kCmdAbout, "&About...");

  for (QMenu* menu : bar->findChildren<QMenu*>()) {
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
  }
}

QMenu* CMainFrame::PaneMenu(int pane) {
  const auto it = m_paneMenus.find(pane);
  return it == m_paneMenus.end() ? nullptr : it->second;
}

void CMainFrame::UpdateCommandStates() {
  const int page = m_right ? m_right->GetActiveIndex() : -1;
  const int shown = PaneOf(m_rightIndex, page);
  const bool busy = m_ctx ? m_ctx->connection.load() == -1 : false;
  const bool connected = IsConnected();
  for (auto& [command, action] : m_actions) {
    bool enabled = true;
    if (command == kCmdConnect || command == kCmdDisconnect) {
      enabled = !busy && !m_connectRunning;
      action->setText(ResText(connected ? 344 : 343));
    } else if (const auto model = m_toolbar.CommandEnabled(command)) {
      enabled = *model;
    }
    // A command of the Tasks or Alerts pages acts on its page only, and
    // through the server: shown elsewhere, or offline, it would do nothing.
    if (const int pane = PaneOfCommand(command); pane >= 3 && pane <= 7) {
      enabled = enabled && pane == shown && connected;
    }
    action->setEnabled(enabled && !m_inputBlocked);
  }
  // "Restore Deleted Clients" only when the client list holds deleted ones.
  if (QAction* restore = Action(400); restore && m_ctx) {
    bool any = false;
    TriedLock lock(m_ctx->clients_mutex(), 1, 1);  // never a long wait on the GUI thread
    if (lock.owned()) {
      for (const auto& c : m_ctx->clients) any = any || c.deleted != 0 || c.completely_deleted != 0;
      restore->setEnabled(any && restore->isEnabled());
    }
  }
  // The Clients page's own commands follow its right-click menu's rules.
  if (m_hooks.clients_command_state) {
    for (int command : {215, 175, 304, 307, 447, 256}) {
      QAction* a = Action(command);
      if (a == nullptr || !a->isEnabled()) continue;
      if (const auto state = m_hooks.clients_command_state(command)) a->setEnabled(*state);
    }
  }
  // A page's menu items act on the page shown.
  for (auto& [pane, menu] : m_paneMenus) {
    const bool own = pane == 1   ? (shown == 1 || shown == 2 || shown == 11)
                     : pane == 3 ? (shown >= 3 && shown <= 5)
                     : pane == 6 ? (shown == 6 || shown == 7)
                     : pane == 11 ? shown == 11
                                 : (shown == 8 || shown == 9);
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      const int command = a->data().toInt();
      if (command == kCmdNewTask || command == 222) continue;
      if (!own) a->setEnabled(false);
    }
  }
}

bool CMainFrame::IsCommandEnabled(int command) {
  UpdateCommandStates();
  QAction* a = Action(command);
  return a != nullptr && a->isEnabled();
}

bool CMainFrame::OnCommand(int command) {
  if (m_inputBlocked) return false;
  // F5 is the shown page's refresh: offered to the pages in tab order, a
  // hidden page of the view would take it.
  if (command == kCmdRefresh) return OnFrameCommand(command);
  if (m_right && m_right->OnCmdMsg(command)) return true;
  return OnFrameCommand(command);
}

void CMainFrame::ActivateTabView(int index) {
  if (index < 0 || index > 3 || !m_splitter) return;
  // The status bar belongs to the pane shown: the new view's page sets its own.
  if (index != m_rightIndex) SetStatusText(QString());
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
    m_right = qobject_cast<CPropertyView*>(m_splitter->widget(1));
    m_rightIndex = index;
    m_txView->Bar()->SelectButton(index);
  }
  m_viewSwitching = false;
  UpdateCommandStates();
}

void CMainFrame::ShowPane(int view, int page) {
  bool made = false;
  if (view != m_rightIndex || m_right == nullptr) {
    // The new view activates its first page as it is made: that page loads
    // only when it is the one wanted, below.
    if (m_ctx) m_ctx->load_on_activation = false;
    ActivateTabView(view);
    if (m_ctx) m_ctx->load_on_activation = true;
    made = m_rightIndex == view && m_right != nullptr;
  }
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

void CMainFrame::ShowAlertsOfCheckedClients() { ShowPane(2, 0); }

void CMainFrame::GoTo(int command) {
  const GoToRow* row = FindGoTo(command);
  if (row == nullptr) return;
  if (row->command == kCmdAlertsPane && m_ctx) {
    m_ctx->alert_client_filter.clear();
    m_ctx->alert_client_filter.shrink_to_fit();
  }
  ShowPane(row->view, row->page);
}

void CMainFrame::NextPane(int step) {
  // The ten panes in Go-to order, wrapping.
  int current = 0;
  const int page = m_right ? m_right->GetActiveIndex() : 0;
  for (int i = 0; i < static_cast<int>(std::size(kGoTo)); ++i) {
    if (kGoTo[i].view == m_rightIndex && kGoTo[i].page == page) current = i;
  }
  const int n = static_cast<int>(std::size(kGoTo));
  const GoToRow& next = kGoTo[(current + step + n) % n];
  ShowPane(next.view, next.page);
}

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
    case 33008: RetentionSettings(); return true;
    case 33047: ExportAlerts(); return true;
    case 33000:
    case 33001:
      if (m_hooks.report_folder_command) m_hooks.report_folder_command(command);
      return true;
    case 33002: {
      if (!m_ctx || !m_ctx->connected()) return true;
      ConsoleContext* ctx = m_ctx;
      (void)ctx->workers().start("ScanReportFolders", [ctx](std::stop_token) {
        (void)QcommSend(ctx->endpoint.load(), ctx->server_ipv4.load(), proto::kServerPort,
                        proto::kMsgReportScanFolders, 0, nullptr);
      });
      return true;
    }
    case kCmdFileCount:
      if (m_hooks.report_file_count) m_hooks.report_file_count(Action(kCmdFileCount)->isChecked());
      return true;
    case 222:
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
  about.exec();
}

void CMainFrame::ExportAlerts() {
  const QString chosen = QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("HTML (*.html)"));
  if (chosen.isEmpty()) return;
  const QString path = AlertExportName(chosen);
  if (!m_hooks.export_alerts_html) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QPointer<CMainFrame> self(this);
  m_hooks.export_alerts_html(path.toStdString(), [self, path](bool written) {
    QApplication::restoreOverrideCursor();
    if (!self || !written) return;
    char text[1024];
    std::snprintf(text, sizeof text, LoadResText(940), path.toUtf8().constData());
    self->ShowBox(QString::fromUtf8(text), ResText(57344), MessageIcon::kInformation);
  });
}

void CMainFrame::RetentionSettings() {
  if (!m_ctx) return;
  ConsoleContext* ctx = m_ctx;
  QPointer<CMainFrame> self(this);
  // The two questions to the server run on a worker; the dialog on the GUI thread.
  (void)ctx->workers().start("RetentionSettings", [ctx, self](std::stop_token) {
    auto send = [ctx](uint16_t id, const void* data, uint32_t size) {
      return QcommSend(ctx->endpoint.load(), ctx->server_ipv4.load(), proto::kServerPort, id, size, data);
    };
    auto send_word = [send](uint16_t id, uint32_t word) {
      ByteWriter w(4);
      w.u32(word);
      return send(id, w.data().data(), 4);
    };
    const int32_t days = send(proto::kMsgGetResultRetention, nullptr, 0);
    const int32_t alert_days = days < 0 ? -1 : send(proto::kMsgGetAlertRetention, nullptr, 0);
    QMetaObject::invokeMethod(
        qApp,
        [ctx, self, days, alert_days, send_word] {
          if (!self) return;
          if (days < 0 || alert_days < 0) {
            self->ShowBox(ResText(345), ResText(270), MessageIcon::kError);
            return;
          }
          FrameHooks::RetentionSettings values{days & ~0x4000, days & 0x4000, alert_days};
          const FrameHooks::RetentionSettings before = values;
          if (!self->m_hooks.retention_dialog || !self->m_hooks.retention_dialog(self, values)) return;
          (void)ctx->workers().start("RetentionSave", [ctx, values, before, send_word](std::stop_token) {
            if (values.days != before.days || values.flags != before.flags) {
              const uint32_t word = static_cast<uint32_t>(values.days) | static_cast<uint32_t>(values.flags);
              const int32_t r = send_word(proto::kMsgSetResultRetention, word);
              char line[512];
              std::snprintf(line, sizeof line, LoadResText(r == 1 ? 63115 : 63116), values.days);
              ctx->log().log_stamped("%s", line);
            }
            (void)send_word(proto::kMsgSetAlertRetention, static_cast<uint32_t>(values.alert_days));
          });
        },
        Qt::QueuedConnection);
  });
}

void CMainFrame::ChangePassword() {
  if (!m_passwordChanger || m_connectRunning) return;
  CChangePassword dialog(this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The change waits for the server: on the connect sequence's worker.
  (void)m_connectWorkers.start("ChangePassword", [changer = m_passwordChanger,
                                                  current = dialog.CurrentPassword().toStdString(),
                                                  next = dialog.NewPassword().toStdString()](std::stop_token) {
    changer(current, next);
  });
}

}  // namespace vr::console
