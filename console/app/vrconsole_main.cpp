// vrconsole: the administrator's console.
//
//   vrconsole [--screenshot FILE] [--connect ADDR --password-file F] [--pane N] [--check NAME]...
//             [--command ID | --context-menu] [--stay]
//
// Starts as the console does (one per program folder, endpoint 8300, the probe
// of the machine's agent, the dispatcher), shows the main window and runs the
// connect sequence. --screenshot, --connect, --pane and --command hand the
// window to a scripted user (scripted_user.h): after the login and the first
// client list it shows pane N (1..10 in the Go-to order), runs command ID and
// saves what it opened (--check NAME checks a list's row first, or selects it
// in a list without check marks; --context-menu opens the list's right-click
// menu in place of a command). Without --screenshot the scripted user then
// leaves the window to the person (--stay: it stays and answers every box and
// connect dialog of the session). SIGTERM, or "close" on the folder's request socket,
// closes the console as a close request from another program does: it logs
// off without asking.
//
// This is the one place that knows every page library: it wires the pages
// into the main frame's hooks.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "common/base/machine_env.h"
#include "common/base/clock.h"
#include "common/base/worker_pool.h"
#include "console/res/text_ids.h"
#include "console/shell/core/connect_sequence.h"
#include "console/shell/core/console_app.h"
#include "console/settings/CDlgMainPulseUpdate.h"
#include "console/settings/CDlgUpdateList.h"
#include "console/settings/CImportExportSettings.h"
#include "console/netbuilder/CNetBuilderWiz.h"
#include "console/clients/CPageClients.h"
#include "console/alerts/alerts_menu_export.h"
#include "console/app/alerts_tab.h"
#include "console/tasks/tasks_tab.h"
#include "console/app/clients_tab.h"
#include "console/app/logs_tab.h"
#include "console/reports/CLogWizardSheet.h"
#include "console/reports/CRspSettingsDlg.h"
#include "console/reports/CPageReports.h"
#include "console/reports/CReportFoldersView.h"
#include "console/reports/report_jobs.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/page_setup.h"
#include "console/shell/ui/ConnectServerDlg.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/console_ui_bridge.h"
#include "console/shell/ui/scripted_user.h"
#include "console/shell/ui/tab_views.h"
#include "console/shell/ui/wait_dialogs.h"
#include "console/shell/task_tree/CTaskSettingsTree.h"
#include "console/tasks/sheet_wizard.h"

namespace {

int g_signal_fd = -1;  // write end of the SIGTERM pipe

void on_terminate(int) {
  const char byte = 1;
  if (g_signal_fd >= 0) (void)!::write(g_signal_fd, &byte, 1);
}

void usage() {
  std::fprintf(stderr,
               "usage: vrconsole [--screenshot FILE] [--connect ADDR --password-file F] [--pane N] [--check NAME]...\n"
               "                 [--command ID | --context-menu] [--stay]\n"
               "  N: 1 Clients, 2 Groups, 3 Antivirus Status, 4 Task Templates, 5 Active Tasks,\n"
               "     6 Scheduled Tasks, 7 Alerts, 8 Email Settings, 9 Reports, 10 Log\n");
}

// A whole decimal number in [low, high].
bool parse_number(const std::string& text, int low, int high, int* out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const int v = std::stoi(text);
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

bool read_password(const std::string& path, std::string* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, *out);
  while (!out->empty() && (out->back() == '\r' || out->back() == '\n')) out->pop_back();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vr::console;
  ScriptOptions script;
  std::string password_file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--screenshot") {
      ok = value(&script.screenshot);
    } else if (a == "--connect") {
      ok = value(&script.connect);
    } else if (a == "--password-file") {
      ok = value(&password_file);
    } else if (a == "--pane") {
      std::string n;
      ok = value(&n) && parse_number(n, 1, 10, &script.pane);
    } else if (a == "--check") {
      std::string name;
      ok = value(&name);
      if (ok) script.check.push_back(name);
    } else if (a == "--context-menu") {
      script.context_menu = true;
    } else if (a == "--stay") {
      script.stay = true;
    } else if (a == "--command") {
      std::string id;
      ok = value(&id) && parse_number(id, 1, 65535, &script.command);
    } else {
      ok = false;
    }
    if (!ok) {
      usage();
      return 64;
    }
  }
  if (!password_file.empty() && !read_password(password_file, &script.password)) {
    std::fprintf(stderr, "vrconsole: cannot read %s\n", password_file.c_str());
    return 66;
  }
  const bool scripted = !script.screenshot.empty() || !script.connect.empty();
  if (!scripted &&
      (script.pane != 0 || script.command != 0 || script.context_menu || script.stay || !script.check.empty())) {
    std::fprintf(stderr,
                 "vrconsole: --pane, --check, --command, --context-menu and --stay need --connect or --screenshot\n");
    usage();
    return 64;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("vrconsole"));
  QApplication::setQuitOnLastWindowClosed(false);

  vr::MachineEnv env = vr::MachineEnv::from_environment();
  CConsoleUiBridge bridge;
  bridge.early_box = [scripted](const std::string& text, const std::string& caption, BoxIcon) {
    std::fprintf(stderr, "vrconsole: %s: %s\n", caption.c_str(), text.c_str());
    if (!scripted) {
      QMessageBox::critical(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
    }
  };
  ConsoleApp console(env, bridge);
  const int rc = console.InitInstance();
  if (rc != kExitOk) {
    // The failures were shown in a box (and above, on standard error); a
    // second start only hands over to the first.
    if (rc == kExitAnotherConsole) std::fprintf(stderr, "vrconsole: %s\n", StartCodeText(rc, env.home).c_str());
    return rc;
  }

  // Printing: the page header and footer found now are put back at the end.
  vr::RegistryStore page_store(env.machine_root);
  const bool page_setup_saved = SaveIePageSetup(console.context().saved_page_setup, page_store);
  if (!page_setup_saved || !SetIePageSetup(page_store, "&b&d", LoadResCString(kTextPrintPageFooter))) {
    console.context().log().log_stamped("CONSOLE: the printing page setup could not be set");
  }

  auto frame = std::make_unique<CMainFrame>(&console.context(), env.machine_root);
  bridge.SetFrame(frame.get());
  // The new-task wizard's sheets, for the pages that open one (the Clients
  // page's template menu, the Task Templates page).
  WizardServices wizard_services(console.context(), bridge);
  SheetNewTaskWizard new_task_wizard(wizard_services);
  // The Clients and Groups pages, with the console's wait dialog.
  ClientsPagesEnv pages{console.context(), bridge,           bridge.WaitDialog(), DefaultMessageBox(),
                        DefaultPickGroup(),  DefaultEditGroup(), {}};
  // The dispatcher's online and offline notices and the antivirus poll reach the page.
  pages.rows_link = &bridge.ClientsPage();
  // The client properties dialog shows the client's file in the task-settings tree.
  pages.settings_tree = [] { return std::make_unique<CTaskSettingsTree>(); };
  pages.machine_root = env.machine_root;
  pages.wizard = &new_task_wizard;
  frame->Hooks().clients_tab = [&pages](CFrameServices* services, QWidget* parent) {
    return MakeClientsTab(pages, services, parent);
  };
  // The Reports page's splitter and views live as long as the console; each
  // Logs tab's page takes them in.
  std::unique_ptr<ReportsPageViews> report_views;
  frame->Hooks().logs_tab = [&pages, &report_views](CFrameServices* services, QWidget* parent) {
    PageMaker reports;
    if (report_views) reports = [&report_views] { return new CPageReports(*report_views); };
    return MakeLogsTab(pages, services, parent, reports);
  };
  frame->Hooks().alerts_tab = [&pages](CFrameServices* services, QWidget* parent) {
    return MakeAlertsTab(pages, services, parent);
  };
  frame->Hooks().clients_command_state = [&frame](int command) -> std::optional<bool> {
    CTabClients* view = frame->Views().clients;
    auto* page = view ? qobject_cast<CPageClients*>(view->PageClients()) : nullptr;
    if (page == nullptr) return std::nullopt;
    return ClientsCommandEnabled(page->Selection(), command);
  };
  // The Tasks tab: the Task Templates page and the Active Tasks page with the
  // console's task notices.
  TasksPagesEnv task_pages{console.context(), bridge, bridge.WaitDialog(), DefaultMessageBox(), &bridge.TasksPage()};
  // The Task Templates page's New Task: the wizard on its own worker for each template.
  task_pages.start_wizard = [&new_task_wizard](const std::string& file_name) {
    return StartTemplateWizard(new_task_wizard, file_name);
  };
  frame->Hooks().tasks_tab = [&task_pages](CFrameServices* services, QWidget* parent) {
    return MakeTasksTab(task_pages, services, parent);
  };
  frame->Hooks().refresh_active_tasks = [&frame] { RefreshActiveTasks(frame->Views().tasks); };
  frame->Hooks().export_alerts = [&frame, &pages](QWidget* parent) {
    AlertMenuExport how;
    how.tell = [&frame](const QString& text, const QString& caption) {
      if (frame) frame->ShowBox(text, caption, MessageIcon::kInformation);
    };
    ExportAlertsFromMenu(AlertsPageOf(frame->Views().alerts), pages, parent, how);
  };
  // The update settings dialog and the settings wizard, one of each at a
  // time; their questions go through the frame's box hook first.
  BoxAnswerHook box_hook = [&frame](const QString& text, const QString& caption,
                                    QMessageBox::StandardButtons buttons) -> std::optional<int> {
    if (frame && frame->CurrentBoxHook()) return frame->CurrentBoxHook()(text, caption, buttons);
    return std::nullopt;
  };
  QPointer<CDlgMainPulseUpdate> update_dialog;
  frame->Hooks().update_settings = [&](QWidget* parent) {
    if (update_dialog) {
      update_dialog->raise();
      return;
    }
    auto* dialog = new CDlgMainPulseUpdate(UpdateDialogsEnv{console.context(), bridge, {}, box_hook}, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    update_dialog = dialog;
    dialog->open();
  };
  QPointer<CImportExportSettings> settings_wizard;
  frame->Hooks().settings_wizard = [&] {
    if (settings_wizard) {
      settings_wizard->raise();
      settings_wizard->activateWindow();
      return;
    }
    auto* wizard = new CImportExportSettings(SettingsWizardEnv{console.context(), bridge, {}, box_hook}, frame.get());
    settings_wizard = wizard;
    // It stays until the job it started has answered.
    QObject::connect(wizard, &QDialog::finished, wizard, [wizard](int result) {
      if (result != QDialog::Accepted || !wizard->Busy()) wizard->deleteLater();
    });
    QObject::connect(wizard, &CImportExportSettings::jobDone, wizard, [wizard] { wizard->deleteLater(); });
    wizard->show();
    wizard->raise();
    wizard->activateWindow();
  };
  // The updates the server's update service found (50003).
  bridge.update_list_dialog = [&frame](const std::string& list_path, CConsoleUiBridge::UpdateListAnswer answer) {
    auto* dialog = new CDlgUpdateList(list_path, CDlgUpdateList::kDecisionLimitMs, frame.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
      if (result == QDialog::Accepted) {
        answer(dialog->Chosen());
      } else {
        answer(std::nullopt);
      }
    });
    dialog->open();
  };
  // The report work: the folder lists, the report wizard (222) and its job,
  // the result-retention dialog (33008).
  auto report_jobs = std::make_unique<ReportJobs>(console.context(), bridge, bridge.Reports());
  frame->Hooks().report_wizard = [&report_jobs, &frame] {
    StartReportWizard(ReportWizardEnv{*report_jobs}, frame.get());
  };
  report_views = std::make_unique<ReportsPageViews>(*report_jobs, DefaultMessageBox(), &new_task_wizard);
  frame->Hooks().report_folder_command = [&report_views](int command) {
    (void)report_views->Folders()->OnCommand(command == 33000 ? CReportFoldersView::kCmdCreate
                                                              : CReportFoldersView::kCmdNew);
  };
  frame->Hooks().refresh_report_folders = [&report_jobs] { (void)report_jobs->RequestReportFolderList(); };
  frame->Hooks().report_file_count = [&report_views](bool on) { report_views->Folders()->SetShowCounts(on); };
  frame->Hooks().retention_settings = [&console, &bridge, &frame](QWidget* parent) {
    StartRetentionSettings(console.context(), bridge, parent, [&frame](const QString& text, const QString& caption) {
      if (frame) frame->ShowBox(text, caption, MessageIcon::kError);
    });
  };
  // The Network Builder wizard (menu command 33023 and the server's prompt), one at a time.
  QPointer<CNetBuilderWiz> net_builder;
  frame->Hooks().network_builder = [&pages, &frame, &net_builder] {
    ShowNetBuilderWizard(pages, frame.get(), net_builder);
  };
  frame->ActivateTabView(0);
  std::unique_ptr<CScriptedUser> user;
  if (scripted) {
    user = std::make_unique<CScriptedUser>(frame.get(), script);
    // Each step waits for the page's load: the first client list after the
    // login, a page's list after the Go-to (their wait dialogs closed).
    user->SetReadyCheck([&frame, &bridge, &update_dialog] {
      // A command of the Clients page (its template menu) has ended as well.
      CTabClients* view = frame->Views().clients;
      auto* clients = view ? qobject_cast<CPageClients*>(view->PageClients()) : nullptr;
      return !frame->ConnectRunning() && bridge.WaitDialog()->Dialog() == nullptr &&
             !(update_dialog && update_dialog->Loading()) && (clients == nullptr || !clients->Busy());
    });
    frame->SetScriptedUser(user.get());
  }

  // The connect sequence runs on the frame's worker; the suspended console on one of its own.
  vr::SystemClock clock;
  ConnectSequence sequence(console.context(), bridge, env.machine_root, clock);
  frame->SetConnectRunner([&sequence, &console](bool closing, bool leave_without_asking) {
    if (closing) console.context().closing.set(true);
    sequence.set_leave_without_asking(leave_without_asking);
    sequence.ConnectToServer();
  });
  frame->SetPasswordChanger(
      [&sequence](const std::string& current, const std::string& next) { (void)sequence.ChangePassword(current, next); });
  vr::WorkerPool suspend_workers;
  bridge.on_suspend = [&sequence, &suspend_workers] {
    (void)suspend_workers.start("SuspendedConsole", [&sequence](std::stop_token stop) { (void)sequence.Suspend(stop); });
  };

  // SIGTERM: a close request from another program.
  int fds[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
    g_signal_fd = fds[1];
    notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, frame.get(), [&frame, fd = fds[0]] {
      char byte;
      (void)!::read(fd, &byte, 1);
      if (frame) (void)frame->OnSignalOut();
    });
    struct sigaction sa {};
    sa.sa_handler = on_terminate;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
  }

  QObject::connect(frame.get(), &CMainFrame::frameClosed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  frame->show();
  if (scripted && script.connect.empty()) {
    // Only a picture of the window (its pane and command): no server to log in to.
    user->Start();
  } else {
    QTimer::singleShot(0, frame.get(), [&frame] { frame->ConnectToServer(); });
  }
  const int result = app.exec();

  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  notifier.reset();
  console.context().closing.set(true);
  (void)suspend_workers.stop_and_join(std::chrono::milliseconds(5000));
  bridge.on_suspend = nullptr;
  bridge.update_list_dialog = nullptr;
  bridge.SetFrame(nullptr);
  frame.reset();
  report_views.reset();
  report_jobs.reset();
  user.reset();
  if (page_setup_saved) {
    const PageSetupValues& saved = console.context().saved_page_setup;
    if (!SetIePageSetup(page_store, saved.header, saved.footer)) {
      console.context().log().log_stamped("CONSOLE: the printing page setup could not be put back");
    }
  }
  console.ExitInstance();
  g_signal_fd = -1;
  if (fds[0] >= 0) ::close(fds[0]);
  if (fds[1] >= 0) ::close(fds[1]);
  return result;
}
