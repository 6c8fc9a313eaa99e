// The Clients page's commands end to end on 127.163.x: vrserver on its machine
// with that machine's agent serving the server's folder as installed (the
// registry store's Path planted with vrreg), three vragents (the first with
// "b.tsi" in its "Task Templates/" and a product in its products.dat), and the
// console in this process offscreen with its machine's agent, which serves the
// console's folder to the server.
//
// Properties shows the first agent as the server knows it (its name, agent
// version and last report) and its products.dat in the settings tree; with
// the third agent killed (no stop notice: the server's countdown, short here,
// turns it offline), Import Templates asks the two others, and the
// server's "Task Templates/" gains "b.tsi", which the next template menu lists.
// A template chosen from that menu for the two online clients opens the
// new-task wizard on them; run at once, the task runs on both, and both
// results come to the server's "Task Results/".
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/proto/machine_records.h"
#include "console/clients/CPageClients.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "console/app/clients_tab.h"
#include "console/shell/core/local_agent.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/ui/tab_views.h"
#include "console/shell/ui/testing/recording_frame.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "console/shell/task_tree/CTaskSettingsTree.h"
#include "console/tasks/CWizSheet.h"
#include "console/tasks/sheet_wizard.h"
#include "tests/e2e/harness/console_scenario.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using console::CPageClients;
using console::TreeListModel;

// 127.163.201-204.x, varied with the process id so runs from two build trees do
// not meet.
const LoopbackBlock kNet{163, static_cast<uint8_t>(201 + ::getpid() % 4)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgents[] = {kNet.host(3), kNet.host(4), kNet.host(5)};
// The server's countdown passes (VR_TEST_COUNTDOWN_MS): a machine that fell
// silent goes offline after kOnlineCountdown of them. The countdown lasts twice
// the agents' report interval, so a report a little late on a busy machine does
// not turn a running agent offline (the server then refuses orders for it).
constexpr Ms kCountdownPass = Ms(2 * kAgentReportIntervalS * 1000) / proto::kOnlineCountdown;
// An agent is online from its registration at its start, and its reports keep it so.
constexpr Ms kOnlineWait = Ms(kAgentReportIntervalS * 1000) + kClockSlack;
constexpr Ms kOfflineWait = kCountdownPass * proto::kOnlineCountdown + kClockSlack;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether a file of that exact name lies anywhere below `dir`.
bool has_file_named(const std::string& dir, const std::string& name) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == name) return true;
  }
  return false;
}

// The shown new-task wizard, if one is open.
console::CWizSheet* shown_sheet() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* sheet = qobject_cast<console::CWizSheet*>(w); sheet && sheet->isVisible()) return sheet;
  }
  return nullptr;
}

// Every item text of a tree, depth first.
void item_texts(QTreeWidgetItem* item, std::vector<std::string>* out) {
  out->push_back(item->text(0).toStdString());
  for (int i = 0; i < item->childCount(); ++i) item_texts(item->child(i), out);
}

class ClientCommandsE2E : public ConsoleScenario {
 protected:
  ClientCommandsE2E() : ConsoleScenario("vr_e2e_clientcmds", kServer, kConsole) {}
  void TearDown() override {
    view_.reset();
    EXPECT_TRUE(console_.Stop());
  }

  bool idle() { return QTest::qWaitFor([this] { return !page_->Busy(); }, 60000); }
  std::string name_of(uint32_t agent) const { return "LAB-" + addr_text(agent); }
  // Checks exactly the rows of these agents.
  void check_only(std::initializer_list<uint32_t> agents) {
    TreeListModel* rows = page_->Tree()->Model();
    std::vector<std::string> names;
    for (uint32_t a : agents) names.push_back(name_of(a));
    // CheckWhere sets every row's mark: the wanted ones checked, the others not.
    rows->CheckWhere([&](quint64 at) {
      const std::string& name = page_->RecordOf(rows->FindTopLevel(at))->name;
      return std::find(names.begin(), names.end(), name) != names.end();
    });
  }
  std::string status_of(uint32_t agent) {
    TreeListModel* rows = page_->Tree()->Model();
    for (int i = 0; i < rows->TopLevelCount(); ++i) {
      if (rows->CellText(rows->TopLevel(i), console::kClientName).toStdString() == name_of(agent)) {
        return rows->CellText(rows->TopLevel(i), console::kClientStatus).toStdString();
      }
    }
    return {};
  }
  // Refreshes until every agent shows this state, within `limit`.
  bool wait_status(const std::vector<std::pair<uint32_t, std::string>>& wanted, Ms limit) {
    return wait_until(
        [&] {
          page_->OnRefresh();
          if (!idle()) return false;
          for (const auto& [agent, state] : wanted) {
            if (status_of(agent) != state) return false;
          }
          return true;
        },
        limit);
  }
  std::vector<std::string> template_menu_texts() {
    std::vector<std::string> out;
    QMenu* menu = page_->OpenMenu();
    if (menu == nullptr) return out;
    for (QAction* a : menu->actions()) out.push_back(a->text().toStdString());
    return out;
  }

  Machines machines_{tmp_};
  console::testing::RecordingConsoleUi ui_;
  console::testing::RecordingFrame frame_;
  console::testing::MessageRecorder boxes_;
  std::unique_ptr<console::ClientsPagesEnv> env_;
  std::unique_ptr<console::CTabClients> view_;
  CPageClients* page_ = nullptr;
};

TEST_F(ClientCommandsE2E, PropertiesAndTemplatesImportedFromTheOnlineClients) {
  // The server's templates: one that runs a script on the client. The
  // server's machine as installed: its agent serves the folder the registry
  // names.
  ASSERT_FALSE(write_run_template(server_home_, "menu.sh", "menu task",
                                  "[Options]\nParent\t= null\nName\t= Options\nType\t= label\nState\t= 0\n"
                                  "Value\t= \"\"\nExpand\t= 1\n")
                   .empty());
  const Machines::InstalledServer server = machines_.start_installed_server(
      kServer, server_home_, {{"VR_TEST_COUNTDOWN_MS", std::to_string(kCountdownPass.count())}});
  ASSERT_TRUE(server.ok());

  // The console's machine: its folder recorded for its agent, which serves it to the server.
  ASSERT_TRUE(console_.StartLocalAgent());

  // The first agent: a product in its products.dat and a template to export.
  const std::string first_home = agent_home_of(tmp_, kAgents[0]);
  fs::create_directories(first_home + "/Task Templates");
  std::ofstream(first_home + "/products.dat")
      << "[Root]\nName\t= InstalledProducts\nDatabaseVersion\t= 1.0\nState\t= 1\nParent\t= null\nType\t= label\n"
         "Value\t= 0\n\n[Desktop]\nParent\t= Root\nName\t= Vestrel Desktop 7.1\nState\t= 1\nType\t= label\n"
         "Value\t= 0\nVersion\t= 7.1.0.42\n\n";
  std::ofstream(first_home + "/Task Templates/b.tsi")
      << "[Task]\nName\t= Imported\n[Script]\nName\t= Imported from LAB\n";
  std::vector<std::unique_ptr<Process>> agents;
  const std::vector<uint32_t> ids = start_registered_agents(tmp_, kAgents, kServer, "LAB-", Ms(30000), &agents);
  ASSERT_EQ(ids.size(), 3u);

  // The console logged in, its Clients page offscreen; its machine's agent
  // serves the console's files to the server it logged in to.
  ASSERT_TRUE(console_.LogIn(ui_));
  ASSERT_EQ(console::SetGuiServer(console_.root(), kServer), console::GuiServerResult::kOk);
  console::ConsoleContext& ctx = console_.ctx();
  boxes_.answer = QMessageBox::Ok;
  env_ = std::make_unique<console::ClientsPagesEnv>(console::ClientsPagesEnv{ctx, ui_, nullptr, boxes_.fn(), {}, {}, {}});
  env_->settings_tree = [] { return std::make_unique<console::CTaskSettingsTree>(); };
  // The console's own wizard; the test plays the administrator in it.
  console::WizardServices services(ctx, ui_);
  std::optional<console::CreationOutcome> created;
  services.created = [&created](console::CreationOutcome outcome) { created = outcome; };
  console::SheetNewTaskWizard wizard(services);
  env_->wizard = &wizard;
  std::vector<std::string> shown_items;
  std::string shown_title;
  env_->run_dialog = [&](QDialog& dialog) {
    dialog.show();
    QApplication::processEvents();
    shown_title = dialog.windowTitle().toStdString();
    if (auto* tree = dialog.findChild<QTreeWidget*>()) {
      for (int i = 0; i < tree->topLevelItemCount(); ++i) item_texts(tree->topLevelItem(i), &shown_items);
    }
    dialog.close();
    return static_cast<int>(QDialog::Rejected);
  };
  view_.reset(console::MakeClientsTab(*env_, &frame_));
  ASSERT_TRUE(view_->Create());
  view_->resize(1000, 500);
  view_->show();
  page_ = qobject_cast<CPageClients*>(view_->PageClients());
  ASSERT_NE(page_, nullptr);
  ASSERT_TRUE(wait_status({{kAgents[0], "Online"}, {kAgents[1], "Online"}, {kAgents[2], "Online"}}, kOnlineWait));

  // Properties of the first agent: its products file in the settings tree.
  check_only({kAgents[0]});
  (void)page_->OnCommand(console::kCmdClientProperties);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown_title.empty() || !boxes_.shown.empty(); }, 60000));
  ASSERT_TRUE(boxes_.shown.empty()) << boxes_.shown[0].text.toStdString();
  EXPECT_EQ(shown_title, name_of(kAgents[0]) + " (" + addr_text(kAgents[0]) + ")");
  std::string items;
  for (const auto& t : shown_items) items += t + " | ";
  EXPECT_NE(items.find("Vestrel Desktop 7.1"), std::string::npos) << items;
  // Beside the agent's products, the client as the server knows it.
  EXPECT_NE(items.find("Name: " + name_of(kAgents[0]) + " | "), std::string::npos) << items;
  EXPECT_NE(items.find("Agent version: 2.6.0.1 | "), std::string::npos) << items;
  EXPECT_EQ(items.find("Last report to the server: N/A"), std::string::npos) << items;
  ASSERT_TRUE(idle());

  // The third agent is killed: once the server's countdown ran out, the import
  // asks the two others only.
  agents[2].reset();
  ASSERT_TRUE(
      wait_status({{kAgents[0], "Online"}, {kAgents[1], "Online"}, {kAgents[2], "Offline"}}, kOfflineWait));
  check_only({kAgents[0], kAgents[1], kAgents[2]});
  boxes_.shown.clear();
  (void)page_->OnCommand(console::kCmdImportTemplates);
  ASSERT_TRUE(idle());
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].caption.toStdString(), "Information");
  const std::string log = read_text(ctx.log_path());
  for (uint32_t a : {kAgents[0], kAgents[1]}) {
    EXPECT_NE(log.find("Requested TASK TEMPLATES from client: " + name_of(a) + " (" + addr_text(a) + ")."),
              std::string::npos)
        << log;
  }
  EXPECT_NE(log.find("Cannot request TASK TEMPLATES from offline client: " + name_of(kAgents[2])), std::string::npos)
      << log;
  ASSERT_TRUE(wait_until([&] { return read_text(server_home_ + "/Task Templates/b.tsi").find("Imported from LAB") !=
                                      std::string::npos; },
                         Ms(30000)))
      << read_text(server_home_ + "/vrserver.log");

  // The next template menu asks the server again and lists the imported template.
  check_only({kAgents[0], kAgents[1]});
  (void)page_->OnCommand(console::kCmdExecuteTask);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page_->OpenMenu() != nullptr; }, 60000));
  const auto texts = template_menu_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Imported from LAB"), texts.end())
      << (texts.empty() ? std::string("(empty menu)") : texts[0]);

  // "Run a script" chosen for the two online clients: the wizard opens on the
  // template's copy aimed at them, and the task runs at once on both.
  QAction* chosen = nullptr;
  for (QAction* a : page_->OpenMenu()->actions()) {
    if (a->text() == QStringLiteral("Run a script")) chosen = a;
  }
  ASSERT_NE(chosen, nullptr);
  chosen->trigger();
  page_->OpenMenu()->close();
  ASSERT_TRUE(QTest::qWaitFor([] { return shown_sheet() != nullptr; }, 60000)) << read_text(ctx.log_path());
  console::CWizSheet* sheet = shown_sheet();
  EXPECT_EQ(sheet->TargetsPage(), nullptr) << "the clients are chosen already";
  sheet->next();
  ASSERT_EQ(sheet->currentPage(), sheet->TaskPage());
  sheet->next();
  ASSERT_EQ(sheet->currentPage(), sheet->SchedPage());
  sheet->SchedPage()->Immediately()->click();
  sheet->SchedPage()->Name()->setText(QStringLiteral("from the menu"));
  sheet->next();
  ASSERT_EQ(sheet->currentPage(), sheet->FinalPage());
  sheet->button(QWizard::FinishButton)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return created.has_value(); }, 60000));
  ASSERT_EQ(*created, console::CreationOutcome::kAnswered);
  ASSERT_TRUE(idle());
  uint32_t task_id = 0;
  {
    ASSERT_FALSE(ctx.sched_tasks.snapshot().empty());
    task_id = ctx.sched_tasks.snapshot().back().task_id;
  }
  for (uint32_t id : {ids[0], ids[1]}) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x%08x.rsp", task_id, id);
    EXPECT_TRUE(wait_until([&] { return has_file_named(server_home_ + "/Task Results", name); }, Ms(60000)))
        << name << "\n" << read_text(server_home_ + "/vrserver.log");
  }
}

}  // namespace
}  // namespace vr::e2e
