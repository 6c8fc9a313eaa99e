// The settings wizard and the update settings dialogs end to end on 127.177.x:
// the real vrserver with its machine's agent serving its folder, a second
// agent, and the console in this process offscreen (its dispatcher, its
// connect sequence, the wizard and the dialogs as vrconsole opens them; its
// machine's file service played by vrqft).
//
// The wizard exports clients and alerts: the server stops for impexp (the
// console waits suspended), comes back, and the backup reaches the chosen path
// holding only those two categories. A client deleted afterwards is back after
// the backup's clients are imported. The update dialog shows the planted
// product's settings, switches the automatic check in update.ini, sends an
// edited location that reaches update.ini, and follows a check for updates to
// its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/registry/registry.h"
#include "console/settings/CDlgLiveCheckStatus.h"
#include "console/settings/CDlgLiveSettings.h"
#include "console/settings/CDlgMainPulseUpdate.h"
#include "console/settings/CImportExportSettings.h"
#include "console/shell/core/comm_dispatcher.h"
#include "console/shell/core/connect_sequence.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/task_tree/CTaskSettingsTree.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"
#include "tests/e2e/harness/started_servers.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using console::CImportExportSettings;

const LoopbackBlock kNet{177, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kClient = kNet.host(3);

class SettingsDialogsE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set"; }
  void TearDown() override {
    if (ep_) (void)QcommStop(ep_);
    if (dispatcher_) {
      EXPECT_TRUE(dispatcher_->wait_for_end(5000));
    }
    dispatcher_.reset();
    sequence_.reset();
    if (ctx_) (void)ctx_->workers().stop_and_join(std::chrono::milliseconds(5000));
    ctx_.reset();
    if (ep_) (void)QcommClose(ep_);
  }

  std::string root(uint32_t addr) const { return machine_env(tmp_, addr)["VR_MACHINE_ROOT"]; }
  std::string update_ini() const { return root(kServer) + "/Program Files/Norvane/Vestrel Desktop/update.ini"; }

  // The server's machine (vrserver recorded in its registry store, its agent),
  // the second machine's agent, both registered; the console's file service.
  void StartNetwork(bool with_product) {
    fs::create_directories(home_ + "/Alerts");
    // An alert, so that the alerts category has a file.
    ASSERT_TRUE(write_file_atomic(home_ + "/Alerts/00000000.alert",
                                  std::string("[General]\nMachine_ID\t= 11110001\nMachine_IP\t= 127.0.0.1\n"
                                              "Machine_name\t= \"ws01\"\nProduct_name\t= \"Product\"\n"
                                              "Date\t= 12/12/2026\nTime\t= 10:00:00\n"
                                              "[Alert]\nLevel\t= 3\nSubject\t= \"Virus found\"\n")));
    fs::create_directories(root(kServer));
    ASSERT_EQ(RegistryStore(root(kServer)).set_string("Software\\Norvane\\Vestrel Duridovada Server", "Path", home_),
              RegStatus::kOk);
    if (with_product) {
      const auto r = run_tool(bin_path("vrproduct-sim"),
                              {"plant", "--root", root(kServer), "--state", "on", "--last-update", "1700000000"});
      ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    server_ = Machines(tmp_).start_server(kServer, home_);
    ASSERT_TRUE(server_);
    server_agent_ = start_agent_machine(tmp_, kServer, kServer, "SRV-");
    ASSERT_TRUE(server_agent_);
    client_agent_ = start_agent_machine(tmp_, kClient, kServer, "PC-");
    ASSERT_TRUE(client_agent_);
    const uint32_t addrs[] = {kServer, kClient};
    ids_ = wait_for_agent_ids(tmp_, addrs, Ms(40000));
    ASSERT_EQ(ids_.size(), 2u);
    fs::create_directories(console_dir_);
    console_files_ = start_on_machine(tmp_, "vrqft", {"serve", console_dir_, "--accept", addr_text(kServer)}, kConsole);
    ASSERT_TRUE(console_files_);
    ASSERT_TRUE(wait_for_port(kConsole, real_port(700), Ms(10000)));
  }

  // The console logged in through its connect sequence (the empty password).
  void StartConsole() {
    ::setenv("VR_QCOMM_PORT_OFFSET", std::to_string(port_offset()).c_str(), 1);
    ctx_ = std::make_unique<console::ConsoleContext>(console_dir_);
    fs::create_directories(ctx_->temp_folder());
    ctx_->console_id = 0x49;
    ep_ = QcommOpenOn(kConsole, proto::kConsolePort, port_offset());
    ASSERT_NE(ep_, nullptr);
    ctx_->endpoint = ep_;
    ctx_->server_ipv4 = kServer;
    ctx_->load_on_activation = false;
    dispatcher_ = std::make_unique<console::CommDispatcher>(*ctx_, ui_);
    ASSERT_TRUE(dispatcher_->start());
    console::ConnectWaits waits;
    waits.ping_interval_ms = 300;
    waits.suspend_limit_ms = 90000;
    sequence_ = std::make_unique<console::ConnectSequence>(*ctx_, ui_, tmp_.sub("console-root"), clock_, waits);
    sequence_->resolve = [](const std::string&) { return kServer; };
    ui_.server_choices = {{true, addr_text(kServer), ""}};
    sequence_->ConnectToServer();
    ASSERT_EQ(ctx_->connection.load(), console::kConnected) << read_text(ctx_->log_path());
  }

  // The server stops for the settings tool: the console waits suspended on a
  // worker while the wizard's window goes on, and logs in again once the server
  // the tool started answers.
  void SuspendAndReconnect() {
    // The tool's log names each server it started; the one to stop is the new one,
    // which the console may reach before the tool has logged it.
    // The dispatcher's "suspend" line, not the "suspended..." lines an earlier
    // wait left behind: with those the wait would ping the server before it stops.
    const pid_t before = started_pid(home_);
    auto suspend_posted = [&] {
      const auto lines = ui_.lines();
      return std::find(lines.begin(), lines.end(), "suspend") != lines.end();
    };
    ASSERT_TRUE(QTest::qWaitFor(suspend_posted, 30000)) << read_text(home_ + "/vrserver.log");
    ui_.clear();
    std::atomic<int> end{-5};
    std::thread waiter([&] { end = sequence_->Suspend(); });
    const bool ended = QTest::qWaitFor([&] { return end.load() != -5; }, 90000);
    waiter.join();
    ASSERT_TRUE(ended);
    ASSERT_EQ(end.load(), 1) << read_text(home_ + "/impexp.log");
    pid_t pid = 0;
    ASSERT_TRUE(wait_until([&] { return (pid = started_pid(home_)) > 0 && pid != before; }, Ms(10000)));
    started_.add(pid);
    ASSERT_EQ(ctx_->connection.load(), console::kConnected);
  }

  std::unique_ptr<CImportExportSettings> Wizard() {
    auto w = std::make_unique<CImportExportSettings>(
        console::SettingsWizardEnv{*ctx_, ui_, console::RequestWaits{}, hook_});
    w->show();
    return w;
  }
  static void Next(CImportExportSettings& w) { w.button(QWizard::NextButton)->click(); }

  std::vector<proto::MachineRecord> machines() const {
    std::string bytes = read_text(home_ + "/machines.dat");
    size_t trailing = 0;
    return proto::decode_machine_file(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), &trailing);
  }
  int deleted_flag(uint32_t id) const {
    for (const auto& m : machines()) {
      if (m.machine_id == id) return static_cast<int>(m.deleted);
    }
    return -1;
  }

  TempDir tmp_{"vr_e2e_settingsdialogs"};
  std::string home_ = tmp_.sub("server");
  std::string console_dir_ = tmp_.sub("console");
  std::unique_ptr<Process> server_, server_agent_, client_agent_, console_files_;
  std::vector<uint32_t> ids_;
  StartedServers started_;
  SystemClock clock_;
  console::testing::RecordingConsoleUi ui_;
  std::unique_ptr<console::ConsoleContext> ctx_;
  QcommHandle ep_ = nullptr;
  std::unique_ptr<console::CommDispatcher> dispatcher_;
  std::unique_ptr<console::ConnectSequence> sequence_;
  std::vector<std::string> asked_;
  console::BoxAnswerHook hook_ = [this](const QString& text, const QString&,
                                        QMessageBox::StandardButtons buttons) -> std::optional<int> {
    asked_.push_back(text.toStdString());
    return (buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
  };
};

TEST_F(SettingsDialogsE2E, WizardExportsAndImportsClientsThroughTheServer) {
  ASSERT_NO_FATAL_FAILURE(StartNetwork(false));
  ASSERT_NO_FATAL_FAILURE(StartConsole());

  // Export: clients and alerts into a folder the wizard makes.
  const std::string target = tmp_.sub("backups") + "/settings";
  {
    auto w = Wizard();
    Next(*w);
    w->ExportChoice()->click();
    Next(*w);
    ASSERT_EQ(w->currentId(), CImportExportSettings::kExportOptions);
    w->CategoryBoxes(false)[0]->click();
    w->CategoryBoxes(false)[3]->click();
    Next(*w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->currentId() == CImportExportSettings::kExportFile; }, 20000));
    EXPECT_TRUE(asked_.empty()) << asked_.front();  // the server holds both
    w->ExportEdit()->setText(QString::fromStdString(target));
    Next(*w);
    ASSERT_EQ(w->currentId(), CImportExportSettings::kExportFinish);
    QSignalSpy done(w.get(), &CImportExportSettings::jobDone);
    w->button(QWizard::FinishButton)->click();
    ASSERT_TRUE(done.count() > 0 || done.wait(20000));
    ASSERT_EQ(w->JobResult(), 1);
  }
  ASSERT_NO_FATAL_FAILURE(SuspendAndReconnect());
  const std::string backup = target + ".vrk";
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui_.has("box|The settings were succesfully exported to " + backup); },
                              30000))
      << read_text(ctx_->log_path());
  const std::string unpacked = tmp_.sub("unpacked");
  fs::create_directories(unpacked);
  ASSERT_EQ(PackageExtract(backup, unpacked + "/"), 1);
  const auto dat = IniTreeDb::Load(unpacked + "/export.dat");
  ASSERT_NE(dat, nullptr);
  EXPECT_EQ(dat->SectionNames(), (std::vector<std::string>{"Clients and group list", "Alerts"}));

  // The second machine deleted afterwards ...
  const uint32_t client_id = ids_[1];
  const uint32_t word = client_id;
  ASSERT_EQ(QcommSend(ep_, kServer, proto::kServerPort, proto::kMsgMarkClientDeleted, 4, &word), 1);
  ASSERT_TRUE(wait_until([&] { return deleted_flag(client_id) == 1; }, Ms(10000)));

  // ... is back once the backup's clients are imported.
  {
    auto w = Wizard();
    Next(*w);
    w->ImportChoice()->click();
    Next(*w);
    w->ImportEdit()->setText(QString::fromStdString(backup));
    Next(*w);
    ASSERT_EQ(w->currentId(), CImportExportSettings::kImportOptions) << (asked_.empty() ? "" : asked_.back());
    std::vector<bool> enabled;
    for (auto* b : w->CategoryBoxes(true)) enabled.push_back(b->isEnabled());
    EXPECT_EQ(enabled, (std::vector<bool>{true, false, false, true, false, false, false}));
    w->CategoryBoxes(true)[0]->click();
    Next(*w);
    ASSERT_EQ(w->currentId(), CImportExportSettings::kImportFinal);
    QSignalSpy done(w.get(), &CImportExportSettings::jobDone);
    w->button(QWizard::FinishButton)->click();
    ASSERT_TRUE(done.count() > 0 || done.wait(20000));
    ASSERT_EQ(w->JobResult(), 1);
  }
  ASSERT_NO_FATAL_FAILURE(SuspendAndReconnect());
  EXPECT_TRUE(QTest::qWaitFor([&] { return ui_.has("box|The Import Settings process succeded.|"); }, 30000))
      << read_text(home_ + "/impexp.log");
  EXPECT_EQ(deleted_flag(client_id), 0) << read_text(home_ + "/impexp.log");
}

TEST_F(SettingsDialogsE2E, UpdateDialogShowsAndChangesTheServersProductSettings) {
  ASSERT_NO_FATAL_FAILURE(StartNetwork(true));
  auto service = start_on_machine(tmp_, "vrproduct-sim", {"serve", "--root", root(kServer), "--check-status", "1,3"},
                                  kServer);
  ASSERT_TRUE(service);
  ASSERT_TRUE(wait_for_port(kServer, real_port(6826), Ms(10000)));
  ASSERT_NO_FATAL_FAILURE(StartConsole());

  console::UpdateDialogsEnv env{*ctx_, ui_, console::RequestWaits{}, hook_};
  env.reload_pause_ms = 1500;
  env.locale = "C";
  console::CDlgMainPulseUpdate dialog(env);
  dialog.show();
  auto loaded = [&] { return QTest::qWaitFor([&] { return !dialog.Loading(); }, 30000); };
  ASSERT_TRUE(loaded());
  EXPECT_EQ(dialog.Field(1287)->text().toStdString(), console::ServerTimeText(1700000000, "C"));
  EXPECT_EQ(dialog.Field(1289)->text().toStdString(), "http://update.vestrel.test/");
  ASSERT_TRUE(dialog.AutomaticBox()->isEnabled()) << (asked_.empty() ? "" : asked_.front());
  EXPECT_TRUE(dialog.AutomaticBox()->isChecked());

  // The automatic check switched off: written into update.ini, shown after the reload.
  dialog.AutomaticBox()->click();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(ini_value(update_ini(), "Settings", "AutomaticUpdate"), "0");
  EXPECT_FALSE(dialog.AutomaticBox()->isChecked());

  // An edited location reaches update.ini.
  dialog.SettingsButton()->click();
  auto* editor = qobject_cast<console::CDlgLiveSettings*>(dialog.OpenChild());
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->Loaded());
  console::TaskSettingNode* location = editor->Tree()->Model().FindSection("UpdateLocation1");
  ASSERT_NE(location, nullptr);
  ASSERT_EQ(editor->Tree()->Model().SetItemValue(*location, "http://edited.vestrel.test/"),
            console::TaskSettingsModel::ValueResult::kStored);
  editor->accept();
  EXPECT_TRUE(wait_until([&] { return ini_value(update_ini(), "Settings", "UpdateLocation1") == "http://edited.vestrel.test/"; },
                         Ms(30000)))
      << read_text(agent_home_of(tmp_, kServer) + "/vragent.log");
  ASSERT_TRUE(loaded());

  // Check For Updates follows the service's statuses to the end.
  dialog.CheckButton()->click();
  auto* check = qobject_cast<console::CDlgLiveCheckStatus*>(dialog.OpenChild());
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return check->StatusLine()->text().toStdString() == "Status : Update completed."; }, 30000))
      << check->StatusLine()->text().toStdString();
  check->reject();
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.OpenChild() == nullptr; }, 2000));
  service->stop(Ms(5000));
}

}  // namespace
}  // namespace vr::e2e
