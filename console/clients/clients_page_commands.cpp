// The Clients page's commands on the checked clients (see CPageClients.h):
// properties, ping, the services tool, product installation, restoring deleted
// clients, importing templates from clients, the right-click menu, the double
// click and the template menu. The rules live in client_commands.h and
// template_menu.h; every network wait runs on a worker (RunPageJob).
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "common/base/peer_text.h"
#include "common/ini/ini_tree.h"
#include "common/registry/registry.h"
#include "console/clients/CPageClients.h"
#include "console/res/text_ids.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "console/clients/client_properties.h"
#include "console/shell/pages/clients_link.h"
#include "console/clients/groups_tree.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/core/template_wizard.h"
#include "console/shell/ui/frame_services.h"
#include "console/shell/widgets/CClientsPropertiesDlg.h"
#include "console/shell/widgets/CDlgRestoreDeletedClients.h"

namespace vr::console {

namespace {

// Carries each command from the checked rows to its result. Ping, properties, template import, the
// template menu and a task start share one course: refuse while m_busy is set, set it, copy what
// the worker needs, and hand RunPageJob the work with a completion that clears m_busy and emits
// jobFinished. If the job does not start, the command clears m_busy itself. Restoring deleted
// clients guards its open dialog with m_restoreOpen instead. For the menus, m_templateMenu links
// the steps: ShowMenu builds actions from it, and RunMenuCommand later looks the chosen command up
// in it, so both must see the same contents.
constexpr int kPingLimitMs = 30000;  // one client's ping at most

QString q(const std::string& text) { return QString::fromStdString(text); }

// A read-only text in a dialog with a Close button (the output of ping).
class OutputDialog : public QDialog {
 public:
  OutputDialog(const QString& title, const QString& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* view = new QPlainTextEdit(this);
    view->setReadOnly(true);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Set as plain text, so markup characters in a client name or in the program's output are
    // shown as they are and not read as HTML.
    view->setPlainText(text);
    view->setObjectName(QStringLiteral("output"));
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // A Close button has the reject role, so the box reports it through rejected; a connection to
    // accepted would not be called.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 360);
  }
};

// The menu entries of the template menu into `menu`.
void fill_template_entries(QMenu* menu, const std::vector<TemplateMenuEntry>& entries) {
  // Recurses once per group level, so the submenus nest as the entries do.
  for (const TemplateMenuEntry& e : entries) {
    const QIcon icon = e.bitmap.isNull() ? QIcon() : QIcon(QPixmap::fromImage(e.bitmap));
    if (e.kind == TemplateMenuEntry::Kind::kGroup) {
      QMenu* sub = menu->addMenu(icon, q(e.text));
      fill_template_entries(sub, e.children);
      continue;
    }
    QAction* a = menu->addAction(icon, q(e.text));
    a->setEnabled(e.enabled);
    // Only a template gets a command as its data. A group or a plain text leaves the data unset,
    // which ShowMenu's triggered handler takes as nothing to run.
    if (e.kind == TemplateMenuEntry::Kind::kTemplate) a->setData(e.command);
  }
}

}  // namespace

// ---- Selection ----

std::vector<proto::MachineRecord> CPageClients::CheckedRecords() const {
  std::vector<proto::MachineRecord> out;
  for (auto& [row, c] : CheckedRows()) out.push_back(std::move(c));
  return out;
}

// The list is copied out inside the read, so callers and their workers use a snapshot that stays
// the same while the tables change.
std::vector<proto::MachineRecord> CPageClients::ClientList() const {
  return m_env.ctx.tables.read([](const ClientTables& t) { return t.clients; });
}

// Combines two kinds of figures. Those of the checked rows and the tree are computed once and kept
// in m_checkedSelection, so that cache must be reset whenever a check mark or the rows change. The
// deleted and unsupported totals are asked of m_figures on each call and written to a copy, which
// keeps them out of the cache.
ClientsSelection CPageClients::Selection() const {
  if (!m_checkedSelection) {
    ClientsSelection s;
    const auto checked = CheckedRecords();
    s.checked = static_cast<int>(checked.size());
    for (const auto& c : checked) s.checked_unsupported += IsUnsupportedClient(c) ? 1 : 0;
    // The single-client fields are filled for exactly one checked client; with none or several
    // they keep their defaults.
    if (checked.size() == 1) {
      s.single_os = checked.front().os_name;
      s.single_unsupported = IsUnsupportedClient(checked.front());
    }
    s.tree_rows = m_tree ? m_tree->Model()->TopLevelCount() : 0;
    m_checkedSelection = std::move(s);
  }
  ClientsSelection s = *m_checkedSelection;
  const ClientListFigures& figures = m_figures.Get(m_env.ctx.tables);
  s.deleted = figures.deleted;
  s.unsupported = figures.unsupported;
  return s;
}

// A run_dialog set in the environment takes the place of exec(), and its return value is then used
// as the dialog's result.
int CPageClients::RunDialog(QDialog& dialog) {
  return m_env.run_dialog ? m_env.run_dialog(dialog) : dialog.exec();
}

// ---- Properties ----

void CPageClients::OnClientProperties() {
  if (m_busy) return;
  const auto checked = CheckedRecords();
  // Points into the local vector and is null unless exactly one client is checked. The worker
  // outlives this function, so it gets the copy in facts and not this pointer.
  const proto::MachineRecord* one = checked.size() == 1 ? &checked.front() : nullptr;
  switch (ClientPropertiesStep(static_cast<int>(checked.size()), one)) {
    case PropertiesStep::kNotOne:
      Box(LoadResCString(kTextSelectOnlyOneClientDisplay), {}, MessageIcon::kWarning);
      return;
    case PropertiesStep::kOffline:
      Box(LoadResCString(kTextCannotGetProductsInstalledIf), {}, MessageIcon::kWarning);
      return;
    case PropertiesStep::kNoId: return;
    case PropertiesStep::kRequest: break;
  }
  // What the console knows of the client goes beside the agent's products.
  ClientPropertiesFacts facts;
  facts.client = *one;
  m_env.ctx.tables.read([&facts, one](const ClientTables& t) {
    facts.ipv4 = ClientAddressBook(t.clients)(one->machine_id);
    // The look-up answers an unknown id with a "no name" text, so group 0 is not looked up and
    // leaves the name empty.
    if (one->group_id != 0) facts.group_name = FindGroupNameById(t.groups, one->group_id);
    return 0;
  });
  m_busy = true;
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_env.waits;
  auto work = [&ctx, &ui, waits, facts](std::stop_token stop) mutable {
    ServerRequests requests(ctx, ui, waits, stop);
    std::string products;
    // An empty path is the worker's one sign of failure. Missing products or an unwritten file end
    // the command with the error box, while missing statistics only leave that part of the facts
    // unfilled.
    if (requests.RequestClientProducts(facts.client.machine_id, &products) != 1) return std::string();
    // The statistics as the server holds them now, whatever their age (the
    // time of the client's last report is one of the properties).
    std::vector<ClientAvStatsEntry> stats;
    ClientsLink link(ctx, ui, stop);
    if (link.LoadClientsAvStats({facts.client}, std::time(nullptr), &stats, AvStatsAge::kAny) && !stats.empty()) {
      facts.statistics = stats.front();
    }
    char name[40];
    // Eight hex digits of the id make the name, so 255 gives 000000FF_properties.dat. That is 23
    // characters and the terminator, well within the 40 bytes.
    std::snprintf(name, sizeof name, "%08X_properties.dat", facts.client.machine_id);
    const std::string shown = ctx.temp_folder() + name;
    return WriteClientPropertiesFile(facts, products, shown) ? shown : std::string();
  };
  // The completion holds its own copy of facts, taken before the worker adds the statistics. It
  // uses just the name and the address, which are already set by then.
  const bool started = RunPageJob<std::string>(
      m_env, this, q(LoadResCString(kTextRequestingClientPropertiesServer)), work, [this, facts](std::string path) {
        m_busy = false;
        if (path.empty() || !m_env.settings_tree) {
          if (QWidget* top = window()) top->activateWindow();
          Box(LoadResCString(kTextClientsCouldNotDisplayClientProperties), LoadResCString(kTextToggleToolbar),
              MessageIcon::kError);
          emit jobFinished();
          return;
        }
        CClientsPropertiesDlg dialog(m_env.settings_tree(), this);
        dialog.SetPath(q(path));
        dialog.SetTitle(q(ClientPropertiesTitle(facts.client.name, facts.ipv4)));
        dialog.SetMessageBox(m_env.box);
        // Sent before the dialog opens: RunDialog blocks until the user closes it, and the job
        // itself is already over.
        emit jobFinished();
        (void)RunDialog(dialog);
      });
  if (!started) m_busy = false;
}

// ---- Ping and the services tool ----

void CPageClients::OnPing() {
  if (m_busy) return;
  const auto checked = CheckedRecords();
  if (checked.empty()) return;
  m_busy = true;
  ProcessRunner* runner = m_env.runner;
  auto resolve = m_env.resolve ? m_env.resolve : ResolveName(ResolveFirstAddress);
  // The checked records, the client list and the resolver are captured by value, so the worker
  // does not touch the page or its tree. The runner is a bare pointer and must outlive the job.
  auto work = [checked, list = ClientList(), runner, resolve](std::stop_token stop) {
    // Stands in on the worker when the environment supplies no runner.
    SystemRunner system;
    ProcessRunner& run = runner ? *runner : system;
    const ClientAddressBook book(list);
    std::string report;
    for (const auto& c : checked) {
      // Tested between clients, and the same token goes to the runner for the ping in progress.
      // After a stop the report holds what was gathered so far.
      if (stop.stop_requested()) break;
      const auto ip = PingAddress(c, book, resolve);
      if (!ip) {
        report += "No address is known for " + printable_text(c.name) + ".\n\n";
        continue;
      }
      const auto args = PingArguments(*ip);
      if (!ToolTargetFits("ping", args)) continue;
      std::string output;
      const int rc = run.Run("ping", args, &output, kPingLimitMs, stop);
      // A program that cannot be started would fail the same way for the remaining clients, so the
      // loop ends here and does not repeat the message for each.
      if (rc == ProcessRunner::kNotStarted) {
        // No client is named: none was pinged, the first no more than the others.
        report += "The program \"ping\" could not be started: it is not installed on this machine. "
                  "No client was pinged.\n";
        break;
      }
      report += "ping " + args.back() + " (" + printable_text(c.name) + ")\n";
      report += output;
      // The output gathered before the limit is kept and this line follows it; 30000 ms is shown
      // as 30 s.
      if (rc == ProcessRunner::kTimedOut) report += "(stopped: no end after " + std::to_string(kPingLimitMs / 1000) + " s)\n";
      report += "\n";
    }
    return report;
  };
  const bool started = RunPageJob<std::string>(m_env, this, QStringLiteral("Pinging the checked clients..."), work,
                                               [this](std::string report) {
                                                 m_busy = false;
                                                 emit jobFinished();
                                                 OutputDialog dialog(QStringLiteral("Ping"), q(report), this);
                                                 (void)RunDialog(dialog);
                                               });
  if (!started) m_busy = false;
}

void CPageClients::OnManageServices() {
  const auto checked = CheckedRecords();
  if (checked.empty()) return;
  // An empty machine_root selects the store named by the environment; otherwise the given root is
  // used.
  const RegistryStore registry =
      m_env.machine_root.empty() ? RegistryStore::from_environment() : RegistryStore(m_env.machine_root);
  std::string tool;
  // A value that is present but empty counts as not set up, the same as a missing one.
  if (registry.get_string(kConsoleKey, kServicesToolValue, &tool) != RegStatus::kOk || tool.empty()) {
    Box(FormatText("No services tool is set up on this machine: the value \"%s\" of \"%s\" in the registry store "
                   "names the program to start with the client's address.",
                   kServicesToolValue, kConsoleKey),
        LoadResCString(kTextCommandError), MessageIcon::kWarning);
    return;
  }
  SystemLauncher system;
  ProcessLauncher& launcher = m_env.launcher ? *m_env.launcher : system;
  const ClientAddressBook book(ClientList());
  for (const auto& c : checked) {
    const auto ip = ServicesAddress(c, book);
    if (!ip) continue;  // an old Windows has no services console
    // The address is passed as one separate argument in dotted form, not joined into the tool's
    // text.
    const std::vector<std::string> args{FormatIpAddress(*ip)};
    if (!ToolTargetFits(tool, args)) {
      Box(FormatText("The services tool's command line is longer than %zu characters: it is not started.",
                     kMaxToolTarget),
          LoadResCString(kTextCommandError), MessageIcon::kError);
      return;
    }
    // The first failure ends the loop, so one faulty setting gives one message and not one per
    // client. Tools already started for earlier clients keep running.
    if (!launcher.Start(tool, args)) {
      Box(LoadResCString(kTextCannotExecuteProgram), LoadResCString(kTextCommandError), MessageIcon::kError);
      return;
    }
  }
}

// ---- Installation and restore ----

void CPageClients::OnInstallProducts() {
  std::vector<std::string> names;
  for (const auto& c : CheckedRecords()) names.push_back(c.name);
  // With nothing checked the names are empty and the deployment tool is still launched; without a
  // frame nothing happens.
  if (Frame()) Frame()->LaunchDeploymentTool(q(InstallTargets(names)));
}

void CPageClients::OnRestoreDeleted() {
  // The dialog runs its own event loop, during which the page still receives events. m_restoreOpen
  // stops a second dialog here and also holds back the context menu and the double click.
  if (m_restoreOpen || m_busy) return;
  m_restoreOpen = true;
  ConsoleContext& ctx = m_env.ctx;
  ClientsPagesEnv& env = m_env;
  // The sends run as every page's network wait does: on a worker under the
  // console's wait dialog.
  auto send = [&env](DeletedClientAction action, std::vector<proto::MachineRecord> clients, QObject* owner,
                     std::function<void(int)> done) {
    ConsoleContext& c = env.ctx;
    ConsoleUi& ui = env.ui;
    return RunPageJob<int>(
        env, owner, QStringLiteral("Please wait..."),
        [&c, &ui, action, clients = std::move(clients)](std::stop_token stop) {
          // The requests object lives on the worker for the whole batch. The order below refers to
          // it, so it must be declared first and must not be kept after SendDeletedClients
          // returns.
          ServerRequests requests(c, ui, {}, std::move(stop));
          const DeletedClientSender order = [&requests](DeletedClientAction a, const proto::MachineRecord& r) {
            return a == DeletedClientAction::kRestore ? requests.RequestRestoreDeletedClient(r)
                                                      : requests.RequestDeleteClientForGood(r);
          };
          return SendDeletedClients(order, action, clients, c.log());
        },
        std::move(done));
  };
  // The dialog gets a function and not a list, so each call reads the client table as it is at
  // that moment, including changes made by its own sends.
  CDlgRestoreDeletedClients dialog(
      [&ctx] { return ctx.tables.read([](const ClientTables& t) { return t.clients; }); },
      send, this);
  dialog.SetGroupNames([groups = m_groupList](uint32_t id) { return q(FindGroupNameById(groups, id)); });
  dialog.SetMessageBox(m_env.box);
  const int result = RunDialog(dialog);
  m_restoreOpen = false;
  // Only an accepted dialog refreshes the page; a cancelled one leaves the rows as they are.
  if (result == QDialog::Accepted) OnRefresh();
}

// ---- Templates from clients ----

void CPageClients::OnImportTemplates() {
  if (m_busy) return;
  ConsoleContext& ctx = m_env.ctx;
  const std::string path = FormatAnswerTempPath(ctx);
  {
    // Creates or empties the file in a scope of its own, so the stream is closed before Save
    // writes to the same path. If it cannot be created, the command ends before m_busy is set.
    std::ofstream created(path, std::ios::trunc);
    if (!created) return;
  }
  std::vector<std::string> lines;
  auto request = IniTreeDb::FromText(path, "");
  const int written = request ? WriteTemplateImportRequest(*request, CheckedRecords(), ClientAddressBook(ClientList()),
                                                           &lines)
                              : -1;
  for (const auto& line : lines) ctx.log().log_stamped("%s", line.c_str());
  // A negative count is a failure, including the -1 for a tree that could not be made. With 0
  // entries there is nothing to save, and the emptied file goes on to the request as it is.
  if (written < 0 || (written > 0 && request->Save() != 0)) {
    ctx.log().log_stamped("CONSOLE: the template request file %s cannot be written.", path.c_str());
    return;
  }
  // Lets go of the tree before the worker uses the file, so the two do not hold the same path at
  // once.
  request.reset();
  m_busy = true;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_env.waits;
  auto work = [&ctx, &ui, waits, path](std::stop_token stop) {
    ServerRequests requests(ctx, ui, waits, stop);
    return requests.RequestImportClientTemplates(path);
  };
  const bool started = RunPageJob<int>(m_env, this, QString(), work, [this](int) {
    m_busy = false;
    Box(LoadResCString(kTextTasksTemplatesRequestedOnlyOnline), LoadResCString(kTextClientsInformation),
        MessageIcon::kInformation);
    // The next template menu asks the server for its catalogue again.
    m_env.ctx.template_catalogue_stale = true;
    emit jobFinished();
  });
  if (!started) m_busy = false;
}

// ---- Menus ----

void CPageClients::ShowClientsContextMenu(QPoint global) {
  if (m_restoreOpen) return;
  if (Frame()) Frame()->UpdateMenuForPane(3);
  // Templates are asked of the server only when a client is checked. Otherwise the menu opens at
  // once with the placeholder entries, whose slots resolve to no template.
  if (CountCheckedClients() > 0) {
    TrackTaskTemplatesMenu(global, MenuUse::kContext);
    return;
  }
  m_templateMenu = NoTemplatesMenu(false);
  ShowMenu(global, MenuUse::kContext);
}

void CPageClients::OnTreeDoubleClick(QPoint pos) {
  if (m_restoreOpen) return;
  const ClientsSelection s = Selection();
  // With nothing to aim a task at, a double click serves as a refresh. With four clients checked
  // and one of them unsupported, it does nothing at all.
  if (s.checked == 0 || s.tree_rows == 0) {
    OnRefresh();
    return;
  }
  if (s.checked_unsupported > 0) return;
  TrackTaskTemplatesMenu(m_tree->viewport()->mapToGlobal(pos), MenuUse::kDoubleClick);
}

void CPageClients::TrackTaskTemplatesMenu(QPoint global, MenuUse use) {
  if (m_busy) return;
  m_busy = true;
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_env.waits;
  auto work = [&ctx, &ui, waits](std::stop_token stop) {
    ServerRequests requests(ctx, ui, waits, stop);
    return LoadTemplateMenu(ctx, requests);
  };
  const QString wait =
      use == MenuUse::kDoubleClick ? q(LoadResCString(kTextClientsRequestingTasksTemplates)) : QString();
  // A double click has a wait text for the job, other uses get the wait cursor. Override cursors
  // form a stack, so this push needs exactly one restore: through jobFinished once the job has
  // started, or directly when it has not.
  if (wait.isEmpty()) QApplication::setOverrideCursor(Qt::WaitCursor);
  QPointer<CPageClients> self(this);
  const bool started = RunPageJob<TemplateMenu>(m_env, this, wait, work, [this, global, use](TemplateMenu menu) {
    m_busy = false;
    // Stored before ShowMenu, which builds its entries from it. jobFinished comes last, so
    // listeners find the menu already open.
    m_templateMenu = std::move(menu);
    ShowMenu(global, use);
    emit jobFinished();
  });
  if (wait.isEmpty()) {
    // The cursor comes back when the menu opens (or the page is gone).
    if (started) {
      connect(this, &CClientsPageBase::jobFinished, this, [] { QApplication::restoreOverrideCursor(); },
              Qt::SingleShotConnection);
    } else {
      QApplication::restoreOverrideCursor();
    }
  }
  if (!started) m_busy = false;
}

void CPageClients::ShowMenu(QPoint global, MenuUse use) {
  if (m_menu) m_menu->close();
  auto* menu = new QMenu(this);
  // popup() returns at once, unlike exec(), so the menu must live on the heap and deletes itself
  // when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(use == MenuUse::kContext ? QStringLiteral("clientsMenu") : QStringLiteral("templateMenu"));
  if (use == MenuUse::kContext) {
    const ClientsMenu items = ClientsContextMenu(Selection());
    for (const ClientsMenuItem& item : items.items) {
      QAction* a = nullptr;
      // The execute command becomes a submenu that holds the templates. Its menu action carries no
      // command of its own, but it is enabled and can be the default like the other items.
      if (item.command == kCmdExecuteTask) {
        QMenu* sub = menu->addMenu(QString::fromUtf8(item.text));
        sub->setObjectName(QStringLiteral("templateMenu"));
        fill_template_entries(sub, m_templateMenu.entries);
        a = sub->menuAction();
      } else {
        a = menu->addAction(QString::fromUtf8(item.text));
        a->setData(item.command);
      }
      a->setEnabled(item.enabled);
      if (item.command == items.default_command) menu->setDefaultAction(a);
    }
  } else {
    if (use == MenuUse::kDoubleClick) {
      QAction* title = menu->addAction(q(MenuText(LoadResCString(kTextSelectTaskTemplateExecute))));
      title->setEnabled(false);
      menu->addSeparator();
    }
    fill_template_entries(menu, m_templateMenu.entries);
    // Makes the first usable top-level entry the default. The disabled title and the separator are
    // passed over, and a menu of disabled texts gets no default.
    for (QAction* a : menu->actions()) {
      if (a->isEnabled() && !a->isSeparator()) {
        menu->setDefaultAction(a);
        break;
      }
    }
  }
  // Qt sends triggered to the top menu for actions in its submenus too, so this one connection
  // serves the nested templates. An action without data fails toInt and is ignored.
  connect(menu, &QMenu::triggered, this, [this](QAction* a) {
    bool ok = false;
    const int command = a->data().toInt(&ok);
    if (ok && command != 0) RunMenuCommand(command);
  });
  m_menu = menu;
  menu->popup(global);
}

void CPageClients::RunMenuCommand(int command) {
  if (!IsTemplateCommand(command)) {
    (void)OnCommand(command);
    return;
  }
  // The file is looked up when the entry is chosen, not when the menu is built. If the slot is
  // empty, nothing starts.
  if (const auto file = TemplateOfCommand(m_templateMenu, command)) StartTaskFromTemplate(*file);
}

void CPageClients::StartTaskFromTemplate(const std::string& template_file) {
  if (m_busy) return;
  const TemplateTargets targets = SplitTemplateTargets(CheckedRecords());
  // Skipped clients are only a warning: the task goes on for the rest, and ends below when no
  // machine id remains.
  if (!targets.skipped.empty()) {
    Box(SkippedClientsText(targets.skipped), LoadResCString(kTextUnsupportedClients), MessageIcon::kWarning);
  }
  if (targets.machine_ids.empty()) {
    Box(LoadResCString(kTextNoValidClientsTask), LoadResCString(kTextToggleToolbar), MessageIcon::kWarning);
    return;
  }
  m_busy = true;
  ConsoleContext& ctx = m_env.ctx;
  ConsoleUi& ui = m_env.ui;
  const RequestWaits waits = m_env.waits;
  NewTaskWizard* wizard = m_env.wizard;
  auto work = [&ctx, &ui, waits, wizard, template_file, ids = targets.machine_ids](std::stop_token stop) {
    // Without a wizard the copy is still made, aimed at the clients.
    struct NoWizard : NewTaskWizard {
      void RunWizard(const NewTaskWizardRequest&) override {}
    } none;
    ServerRequests requests(ctx, ui, waits, stop);
    return LoadTaskTemplatesIndex(ctx, ui, requests, wizard ? *wizard : none, template_file, ids);
  };
  const bool started = RunPageJob<int>(m_env, this, QString(), work, [this](int) {
    m_busy = false;
    emit jobFinished();
  });
  if (!started) m_busy = false;
}

}  // namespace vr::console
