// The Clients page's commands on screen (offscreen), against a scripted server
// peer: Properties in each of its outcomes, ping and the services tool through
// a fake runner and launcher, product installation, the restore dialog,
// template import, the right-click and double-click menus with their ids and
// bitmaps, a task started from the menu for a mix of clients, and a silent
// server that leaves the GUI thread free while the menu waits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/registry/registry.h"
#include "console/clients/CPageClients.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "console/app/clients_tab.h"
#include "console/shell/pages/testing/page_server_fixture.h"
#include "console/shell/pages/testing/test_records.h"
#include "console/shell/core/testing/recording_new_task_wizard.h"
#include "console/shell/ui/tab_views.h"
#include "console/shell/ui/testing/console_idle.h"
#include "console/shell/ui/testing/recording_launcher.h"
#include "console/shell/widgets/CClientsPropertiesDlg.h"
#include "console/shell/widgets/CDlgRestoreDeletedClients.h"

namespace vr::console {
namespace {

using testing::client;

std::string s(const QString& text) { return text.toStdString(); }

// The settings tree of the properties dialog: records the file it loads.
class FakeSettingsTree : public TaskSettingsTreeView {
 public:
  explicit FakeSettingsTree(std::string* loaded) : m_loaded(loaded) {}
  QTreeWidget* Tree() override { return &m_tree; }
  bool Load(const QString& path, uint32_t) override {
    *m_loaded = s(path);
    return true;
  }
  void AfterLoad() override {}

 private:
  QTreeWidget m_tree;
  std::string* m_loaded;
};

class FakeRunner : public ProcessRunner {
 public:
  int Run(const std::string& program, const std::vector<std::string>& arguments, std::string* output, int,
          std::stop_token) override {
    std::string line = program;
    for (const auto& a : arguments) line += " " + a;
    calls.push_back(line);
    if (missing) return kNotStarted;
    *output = "reply from " + arguments.back() + "\n";
    return 0;
  }
  std::vector<std::string> calls;
  bool missing = false;
};

// The launcher's calls as "program arg ..." lines.
std::vector<std::string> lines(const testing::RecordingLauncher& launcher) {
  std::vector<std::string> out;
  for (const auto& call : launcher.calls) {
    std::string line = call.program;
    for (const auto& a : call.args) line += " " + a;
    out.push_back(line);
  }
  return out;
}

class ClientCommandsPage : public testing::PageServerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartConsole(161, 0x48));
    env_->settings_tree = [this] { return std::make_unique<FakeSettingsTree>(&loaded_); };
    env_->run_dialog = [this](QDialog& dialog) {
      dialog.show();
      QApplication::processEvents();
      dialogs_.push_back(s(dialog.windowTitle()));
      if (auto* out = dialog.findChild<QPlainTextEdit*>(QStringLiteral("output"))) outputs_.push_back(s(out->toPlainText()));
      restore_open_during_dialog_ = page_->RestoreDialogOpen();
      if (auto* restore = qobject_cast<CDlgRestoreDeletedClients*>(&dialog)) {
        // The right click is ignored while the restore dialog is open.
        page_->ShowClientsContextMenu(QPoint(10, 10));
        menu_during_restore_ = page_->OpenMenu() != nullptr;
        if (on_restore_dialog_) on_restore_dialog_(*restore);
      }
      dialog.close();
      return dialog_result_;
    };
    env_->wizard = &wizard_;
    env_->runner = &runner_;
    env_->launcher = &launcher_;
    env_->machine_root = dir_.path() + "/machine";
    env_->resolve = [](const std::string& name) -> std::optional<uint32_t> {
      if (name == "printer") return 0xC0A80101;
      return std::nullopt;
    };
    env_->waits.list_ms = 3000;
    view_.reset(MakeClientsTab(*env_, &frame_));
    ASSERT_TRUE(view_->Create());
    view_->resize(900, 500);
    view_->show();
    page_ = qobject_cast<CPageClients*>(view_->PageClients());
    ASSERT_NE(page_, nullptr);
  }
  void TearDown() override {
    if (page_ && page_->OpenMenu()) page_->OpenMenu()->close();
    view_.reset();
    StopConsole();
  }

  // These clients shown; those whose names are in `checked` checked.
  void Show(std::vector<proto::MachineRecord> clients, const std::vector<std::string>& checked) {
    ctx_->tables.update([&](ClientTables& t) { t.clients = std::move(clients); });
    ASSERT_EQ(page_->LoadClientsTree(false), 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->Busy(); }, 10000));
    TreeListModel* m = page_->Tree()->Model();
    for (int i = 0; i < m->TopLevelCount(); ++i) {
      const QModelIndex row = m->TopLevel(i);
      const std::string name = s(m->CellText(row, kClientName));
      if (std::find(checked.begin(), checked.end(), name) != checked.end()) m->SetChecked(row, true);
    }
  }
  bool WaitIdle() { return QTest::qWaitFor([this] { return !page_->Busy(); }, 15000); }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> out;
    for (const auto& b : boxes_.shown) out.push_back(s(b.caption) + ": " + s(b.text));
    return out;
  }
  std::string LogText() const {
    std::ifstream in(ctx_->log_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The server answers 8182 with this catalogue.
  void ServeCatalogue(const std::string& text) {
    server_->ServeFile(proto::kMsgGetTaskTemplates, proto::kMsgGetTaskTemplates, "taskstemplates.dat",
                       std::vector<uint8_t>(text.begin(), text.end()), 1);
  }
  // The actions of a menu (and its sub-menus) as "text=command" lines.
  static void Actions(QMenu* menu, std::vector<std::string>* out, const std::string& indent = "") {
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      std::string line = indent + s(a->text());
      if (a->data().isValid()) line += "=" + std::to_string(a->data().toInt());
      if (!a->isEnabled()) line += " (grey)";
      if (!a->icon().isNull()) line += " [icon]";
      out->push_back(line);
      if (a->menu()) Actions(a->menu(), out, indent + "  ");
    }
  }
  std::vector<std::string> OpenMenuActions() {
    std::vector<std::string> out;
    if (page_->OpenMenu()) Actions(page_->OpenMenu(), &out);
    return out;
  }

  std::unique_ptr<CTabClients> view_;
  CPageClients* page_ = nullptr;
  std::string loaded_;
  std::vector<std::string> dialogs_, outputs_;
  int dialog_result_ = QDialog::Rejected;
  bool restore_open_during_dialog_ = false, menu_during_restore_ = false;
  std::function<void(CDlgRestoreDeletedClients&)> on_restore_dialog_;
  testing::RecordingNewTaskWizard wizard_;
  FakeRunner runner_;
  testing::RecordingLauncher launcher_;
};

const std::vector<proto::MachineRecord> kClients = {
    client(5, "pc1", 0x0A000001, 10), client(6, "pc2", 0x0A000002, 0), client(0, "printer", 0x0A000003, 10),
    client(7, "old", 0x0A000004, 10)};

TEST_F(ClientCommandsPage, PropertiesInEachOutcome) {
  server_->ServeFile(proto::kMsgGetClientProducts, proto::kMsgClientProductsReady, "products.dat",
                     {'[', 'P', ']', '\n'}, 1);
  struct Case {
    const char* what;
    std::vector<std::string> checked;
    std::vector<std::string> boxes;
    size_t requests;  // 8061 sent so far
  } cases[] = {
      {"two checked", {"pc1", "pc2"}, {"Vestrel Duridovada Console: Please select only one client to display its properties."}, 0},
      {"offline", {"pc2"}, {"Vestrel Duridovada Console: Cannot get the products installed if the client is offline."}, 0},
      {"no machine id", {"printer"}, {}, 0},
  };
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Show(kClients, c.checked));
    boxes_.shown.clear();
    (void)page_->OnCommand(kCmdClientProperties);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Boxes(), c.boxes) << c.what;
    EXPECT_EQ(server_->Received(proto::kMsgGetClientProducts).size(), c.requests) << c.what;
  }
  EXPECT_TRUE(dialogs_.empty());

  // One online client: the client's properties and its products file in the
  // dialog, titled with the list's address.
  ASSERT_NO_FATAL_FAILURE(Show(kClients, {"pc1"}));
  (void)page_->OnCommand(CPageClients::kPropertiesButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !dialogs_.empty(); }, 15000));
  EXPECT_EQ(dialogs_, (std::vector<std::string>{"pc1 (10.0.0.1)"}));
  EXPECT_EQ(loaded_, ctx_->temp_folder() + "00000005_properties.dat");
  const std::string shown = read_text_file(loaded_).value_or(std::string());
  EXPECT_NE(shown.find("Value\t= pc1\n"), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with("\n[P]\n")) << "the products file follows: " << shown;
  EXPECT_EQ(server_->Received(proto::kMsgGetClientProducts).back(), (std::vector<uint8_t>{5, 0, 0, 0}));

  // The server refuses: 528 with its caption, no dialog.
  server_->On(proto::kMsgGetClientProducts, [](const std::vector<uint8_t>&) { return -2; });
  boxes_.shown.clear();
  (void)page_->OnCommand(kCmdClientProperties);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !boxes_.shown.empty(); }, 5000));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Toggle toolbar: Could not display the client properties. Please try again."}));
  EXPECT_EQ(boxes_.shown[0].icon, MessageIcon::kError);
  EXPECT_EQ(dialogs_.size(), 1u);
}

TEST_F(ClientCommandsPage, PingAndServicesThroughTheirRunners) {
  std::vector<proto::MachineRecord> clients = kClients;
  clients[3].os_name = "Windows 98";
  ASSERT_NO_FATAL_FAILURE(Show(clients, {"pc1", "printer", "old"}));
  (void)page_->OnCommand(kCmdPing);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !outputs_.empty(); }, 15000));
  // Each checked client once, in tree order: by the list's address, the name's address for id 0.
  EXPECT_EQ(runner_.calls, (std::vector<std::string>{"ping -c 4 -W 2 10.0.0.4", "ping -c 4 -W 2 10.0.0.1",
                                                     "ping -c 4 -W 2 192.168.1.1"}));
  EXPECT_NE(outputs_[0].find("reply from 192.168.1.1"), std::string::npos) << outputs_[0];
  EXPECT_EQ(dialogs_.back(), "Ping");

  // No ping program: the dialog says so, once.
  runner_.missing = true;
  runner_.calls.clear();
  (void)page_->OnCommand(kCmdPing);
  ASSERT_TRUE(QTest::qWaitFor([this] { return outputs_.size() == 2; }, 15000));
  EXPECT_EQ(runner_.calls.size(), 1u);
  EXPECT_NE(outputs_[1].find("could not be started"), std::string::npos) << outputs_[1];

  // Services: no tool set up is a box; nothing starts.
  (void)page_->OnCommand(kCmdManageServices);
  EXPECT_TRUE(launcher_.calls.empty());
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_NE(s(boxes_.shown[0].text).find("ServicesTool"), std::string::npos);

  // The tool with each address; Windows 98 is skipped; id 0 uses the record's address.
  RegistryStore registry(env_->machine_root);
  ASSERT_EQ(registry.set_string(kConsoleKey, kServicesToolValue, "/opt/svc/tool"), RegStatus::kOk);
  (void)page_->OnCommand(kCmdManageServices);
  EXPECT_EQ(lines(launcher_), (std::vector<std::string>{"/opt/svc/tool 10.0.0.1", "/opt/svc/tool 10.0.0.3"}));

  // A command line over 1000 characters is refused.
  launcher_.calls.clear();
  ASSERT_EQ(registry.set_string(kConsoleKey, kServicesToolValue, "/" + std::string(992, 't')), RegStatus::kOk);
  (void)page_->OnCommand(kCmdManageServices);
  EXPECT_TRUE(launcher_.calls.empty());
  EXPECT_NE(s(boxes_.shown.back().text).find("longer than 1000"), std::string::npos);
}

// The restore dialog's sends wait for the server as every page's do: on a
// worker under the console's wait dialog, the GUI thread free meanwhile.
TEST_F(ClientCommandsPage, ConsoleStateRestoreSendsRunAsAPageJob) {
  std::vector<proto::MachineRecord> clients = kClients;
  clients.push_back(client(9, "gone", 0x0A000009, 0));
  clients.back().deleted = 1;
  ASSERT_NO_FATAL_FAILURE(Show(clients, {}));
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  server_->On(proto::kMsgRestoreDeletedClient, [answered](const std::vector<uint8_t>&) {
    answered.wait();  // the server holds its answer until the test lets it go
    return 1;
  });
  server_->On(proto::kMsgGetClients, [](const std::vector<uint8_t>&) { return 0; });
  bool sending = false, waited_under_dialog = false, gui_free = false, accepted = false;
  on_restore_dialog_ = [&](CDlgRestoreDeletedClients& dialog) {
    dialog.SetAllChecked(true);
    QSignalSpy answered_spy(&dialog, &CDlgRestoreDeletedClients::sendsAnswered);
    dialog.Restore();  // back at once
    sending = dialog.Sending();
    // The wait dialog shows and the GUI thread runs a timer while the server holds on.
    waited_under_dialog = QTest::qWaitFor([this] { return wait_.Dialog() != nullptr; }, 10000);
    bool fired = false;
    QTimer::singleShot(0, &dialog, [&fired] { fired = true; });
    gui_free = QTest::qWaitFor([&fired] { return fired; }, 10000);
    answer.set_value();
    accepted = answered_spy.wait(10000) && dialog.result() == QDialog::Accepted;
  };
  dialog_result_ = QDialog::Accepted;
  (void)page_->OnCommand(kCmdRestoreDeleted);
  EXPECT_TRUE(sending);
  EXPECT_TRUE(waited_under_dialog);
  EXPECT_TRUE(gui_free);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(server_->Received(proto::kMsgRestoreDeletedClient).size(), 1u);
  EXPECT_TRUE(QTest::qWaitFor([this] { return wait_.Dialog() == nullptr; }, 10000));
  EXPECT_NE(LogText().find("Client gone (10.0.0.9) was RESTORED from deleted state."), std::string::npos);
  ASSERT_TRUE(WaitIdle());
}

// The Clients page's New button has no command: it is never offered.
TEST_F(ClientCommandsPage, DailyWorkTheNewButtonIsNeverOffered) {
  QPushButton* button = page_->Button(CPageClients::kNewButton);
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled());
  server_->On(proto::kMsgGetClients, [](const std::vector<uint8_t>&) { return 0; });
  ASSERT_NO_FATAL_FAILURE(Show(kClients, {"pc1"}));
  (void)page_->OnCommand(CPageClients::kRefreshButton);  // connected: the server's buttons come on
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(page_->Button(CPageClients::kRefreshButton)->isEnabled());
  EXPECT_FALSE(button->isEnabled());
}

// Three clients checked and no ping program on this machine: the output
// says that no client was pinged instead of naming the first one as pinged.
TEST_F(ClientCommandsPage, DailyWorkWithoutAPingProgramNoClientIsShownAsPinged) {
  ASSERT_NO_FATAL_FAILURE(Show(kClients, {"pc1", "pc2", "old"}));
  runner_.missing = true;
  (void)page_->OnCommand(kCmdPing);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !outputs_.empty(); }, 15000));
  EXPECT_NE(outputs_[0].find("could not be started"), std::string::npos) << outputs_[0];
  EXPECT_NE(outputs_[0].find("No client was pinged."), std::string::npos) << outputs_[0];
  for (const char* name : {"pc1", "pc2", "old", "10.0.0."}) {
    EXPECT_EQ(outputs_[0].find(name), std::string::npos) << name << " in " << outputs_[0];
  }
}

TEST_F(ClientCommandsPage, InstallRestoreAndImport) {
  std::vector<proto::MachineRecord> clients = kClients;
  clients.push_back(client(9, "gone", 0x0A000009, 0));
  clients.back().deleted = 1;
  ASSERT_NO_FATAL_FAILURE(Show(clients, {"pc1", "pc2", "printer"}));

  (void)page_->OnCommand(kCmdInstallProducts);
  EXPECT_NE(std::find(frame_.calls.begin(), frame_.calls.end(), "deploy pc1;pc2;printer;"), frame_.calls.end());

  // Restore: the dialog over the client list; OK refills from the server.
  server_->On(proto::kMsgGetClients, [](const std::vector<uint8_t>&) { return 0; });
  dialog_result_ = QDialog::Accepted;
  (void)page_->OnCommand(kCmdRestoreDeleted);
  EXPECT_TRUE(restore_open_during_dialog_);
  EXPECT_FALSE(menu_during_restore_);
  EXPECT_FALSE(page_->RestoreDialogOpen());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !server_->Received(proto::kMsgGetClients).empty(); }, 10000));
  ASSERT_TRUE(WaitIdle());

  // Import: pc1 asked, pc2 (offline) and printer (no id) refused; the catalogue turns stale.
  ASSERT_NO_FATAL_FAILURE(Show(clients, {"pc1", "pc2", "printer"}));
  std::string request_text;
  server_->On(proto::kMsgRequestImportTaskTemplates, [&request_text](const std::vector<uint8_t>& payload) {
    const std::string path(payload.begin(), std::find(payload.begin(), payload.end(), 0));
    std::ifstream in(path);
    request_text.assign(std::istreambuf_iterator<char>(in), {});
    return 1;
  });
  boxes_.shown.clear();
  (void)page_->OnCommand(kCmdImportTemplates);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !boxes_.shown.empty(); }, 5000));
  EXPECT_NE(request_text.find("[Clients]"), std::string::npos) << request_text;
  EXPECT_NE(request_text.find("0000\t= 00000005"), std::string::npos) << request_text;
  EXPECT_EQ(request_text.find("0001"), std::string::npos) << request_text;
  EXPECT_EQ(s(boxes_.shown[0].caption), "Information");
  EXPECT_TRUE(ctx_->template_catalogue_stale.load());
  const std::string log = LogText();
  EXPECT_NE(log.find("Requested TASK TEMPLATES from client: pc1 (10.0.0.1)."), std::string::npos) << log;
  EXPECT_NE(log.find("Cannot request TASK TEMPLATES from offline client: pc2 (10.0.0.2)."), std::string::npos);
  EXPECT_NE(log.find("Cannot request TASK TEMPLATES from offline client: printer (N/A)."), std::string::npos);
}

TEST_F(ClientCommandsPage, DoubleClickRefillsOrOpensTheTemplateMenu) {
  server_->On(proto::kMsgGetClients, [](const std::vector<uint8_t>&) { return 0; });
  // Nothing checked: a refill.
  ASSERT_NO_FATAL_FAILURE(Show(kClients, {}));
  page_->OnTreeDoubleClick(QPoint(5, 5));
  ASSERT_TRUE(QTest::qWaitFor([this] { return !server_->Received(proto::kMsgGetClients).empty(); }, 10000));
  ASSERT_TRUE(WaitIdle());
  // An unsupported client among the checked ones: nothing opens, nothing is asked.
  ASSERT_NO_FATAL_FAILURE(Show(kClients, {"pc1", "printer"}));
  page_->OnTreeDoubleClick(QPoint(5, 5));
  ASSERT_TRUE(testing::WaitConsoleIdle(*ctx_));
  EXPECT_EQ(page_->OpenMenu(), nullptr);
  EXPECT_TRUE(server_->Received(proto::kMsgGetTaskTemplates).empty());

  // Supported clients: the title, then the templates with their ids and bitmaps.
  QImage bitmap(14, 14, QImage::Format_RGB32);
  bitmap.fill(Qt::blue);
  ASSERT_TRUE(bitmap.save(QString::fromStdString(ctx_->temp_folder() + "scan.bmp"), "BMP"));
  ServeCatalogue("[Templates]\nFiles=2\n[Template0]\nScriptName=Scan & clean\nFileName=a.tsi\nGroupName=Lab\\Daily\n"
                 "Context_bmp=scan.bmp\n[Template1]\nScriptName=Update\nFileName=b.tsi\n");
  ASSERT_NO_FATAL_FAILURE(Show(kClients, {"pc1"}));
  page_->OnTreeDoubleClick(QPoint(5, 5));
  ASSERT_TRUE(QTest::qWaitFor([this] { return page_->OpenMenu() != nullptr; }, 10000));
  EXPECT_EQ(OpenMenuActions(), (std::vector<std::string>{"Please select the task template to execute (grey)",
                                                         "Update=11121", "Lab [icon]", "  Daily [icon]",
                                                         "    Scan && clean=11122 [icon]"}));
  EXPECT_EQ(s(page_->OpenMenu()->defaultAction()->text()), "Update");
  EXPECT_EQ(TemplateOfCommand(page_->LastTemplateMenu(), 11122), "a.tsi");
}

TEST_F(ClientCommandsPage, ContextMenuStatesAndATaskForAMixOfClients) {
  // Nothing checked: the plain menu at once, Refresh its default, no catalogue asked.
  ASSERT_NO_FATAL_FAILURE(Show(kClients, {}));
  page_->ShowClientsContextMenu(QPoint(50, 50));
  ASSERT_NE(page_->OpenMenu(), nullptr);
  EXPECT_EQ(s(page_->OpenMenu()->defaultAction()->text()), "&Refresh\tF5");
  EXPECT_FALSE(page_->OpenMenu()->actions().front()->isEnabled());  // Execute Task
  EXPECT_TRUE(server_->Received(proto::kMsgGetTaskTemplates).empty());
  EXPECT_NE(std::find(frame_.calls.begin(), frame_.calls.end(), "menu 3"), frame_.calls.end());
  page_->OpenMenu()->close();

  // A served template; pc1, pc2 (offline, with an id) and printer (no id) checked.
  ASSERT_TRUE(write_file_atomic(server_->Folder() + "/scan.tsi", std::string("[Task]\nName=Scan\n[Destination]\n")));
  ServeCatalogue("[Templates]\nFiles=1\n[Template0]\nScriptName=<b>Scan\nFileName=" + server_->Folder() +
                 "/scan.tsi\n");
  ASSERT_NO_FATAL_FAILURE(Show(kClients, {"pc1", "pc2", "printer"}));
  page_->ShowClientsContextMenu(QPoint(50, 50));
  ASSERT_TRUE(QTest::qWaitFor([this] { return page_->OpenMenu() != nullptr; }, 10000));
  const auto actions = OpenMenuActions();
  ASSERT_GE(actions.size(), 2u);
  EXPECT_EQ(actions[0], "&Execute Task");
  EXPECT_EQ(actions[1], "  <b>Scan=11121");
  EXPECT_NE(std::find(actions.begin(), actions.end(), "Import Tasks Templates from Selected Clients=256 (grey)"),
            actions.end());
  EXPECT_NE(std::find(actions.begin(), actions.end(), "Properties=175 (grey)"), actions.end());

  // The template chosen: 522 names the skipped client, the wizard gets the others.
  QAction* scan = page_->OpenMenu()->actions().front()->menu()->actions().front();
  scan->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !wizard_.runs().empty(); }, 15000));
  ASSERT_TRUE(WaitIdle());
  ASSERT_FALSE(boxes_.shown.empty());
  EXPECT_EQ(s(boxes_.shown[0].text), "The following clients were skipped:\nprinter");
  EXPECT_EQ(s(boxes_.shown[0].caption), "Unsupported clients");
  const auto run = wizard_.runs().front();
  EXPECT_FALSE(run.request.targets_page);
  EXPECT_NE(run.template_text.find("0000\t= 00000005"), std::string::npos) << run.template_text;
  EXPECT_NE(run.template_text.find("0001\t= 00000006"), std::string::npos) << run.template_text;
  EXPECT_EQ(run.template_text.find("0002"), std::string::npos) << run.template_text;

  // Only unsupported clients: 524, no wizard.
  ASSERT_NO_FATAL_FAILURE(Show(kClients, {"printer"}));
  boxes_.shown.clear();
  page_->StartTaskFromTemplate("scan.tsi");
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Unsupported clients: The following clients were skipped:\nprinter",
                                               "Toggle toolbar: There are no valid clients for the task."}));
  EXPECT_EQ(wizard_.runs().size(), 1u);
}

TEST_F(ClientCommandsPage, ASilentServerLeavesTheGuiThreadFree) {
  server_->On(proto::kMsgGetTaskTemplates, [](const std::vector<uint8_t>&) { return 1; });  // never a reply
  ctx_->template_catalogue_stale = true;
  env_->waits.list_ms = 1500;
  ASSERT_NO_FATAL_FAILURE(Show(kClients, {"pc1"}));
  QElapsedTimer clock;
  qint64 last = 0, widest = 0;
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    widest = std::max(widest, clock.elapsed() - last);
    last = clock.elapsed();
  });
  clock.start();
  ticks.start(20);
  (void)page_->OnCommand(kCmdExecuteTask);
  ASSERT_TRUE(QTest::qWaitFor([this] { return page_->OpenMenu() != nullptr; }, 10000));
  ticks.stop();
  EXPECT_GE(clock.elapsed(), 1400);  // the request waited its time
  EXPECT_LT(widest, 500);
  EXPECT_EQ(OpenMenuActions(), (std::vector<std::string>{"No Task Templates loaded. (grey)"}));
}

}  // namespace
}  // namespace vr::console
