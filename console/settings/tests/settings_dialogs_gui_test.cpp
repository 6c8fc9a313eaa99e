// The update-settings dialogs and the settings import/export wizard on screen
// (offscreen) against a scripted server peer: loading and the refused close,
// the changes sent and reloaded, the check-status dialog's close and a late
// status, the found-updates dialog, and the wizard's pages with their
// questions answered through the box hook.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/base/bytes.h"
#include "common/base/testing/wait_until.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/proto/payloads.h"
#include "console/settings/CDlgLiveCheckStatus.h"
#include "console/settings/CDlgLiveSettings.h"
#include "console/settings/CDlgMainPulseUpdate.h"
#include "console/settings/CDlgUpdateList.h"
#include "console/settings/CImportExportSettings.h"
#include "console/settings/settings_backup.h"
#include "console/shell/pages/testing/page_server_fixture.h"
#include "console/shell/ui/console_ui_bridge.h"
#include "console/shell/task_tree/CTaskSettingsTree.h"
#include "console/shell/ui/testing/console_idle.h"

namespace vr::console {
namespace {

using namespace std::chrono_literals;

std::string s(const QString& text) { return text.toStdString(); }

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A 50006 block with its status code in the second word.
std::vector<uint8_t> status_block(uint32_t code) {
  // The block gets its full fixed size; what lies behind the two words written below stays 0.
  std::vector<uint8_t> block(kUpdateStatusBlockSize, 0);
  ByteWriter w;
  w.u32(0);
  w.u32(code);
  std::copy(w.data().begin(), w.data().end(), block.begin());
  return block;
}

// Message boxes do not open here: the hook notes each text in asked_ and returns answer_ at once.
// A test therefore sets answer_ before the step that asks, and reads the questions in the order
// they came through Asked().
class SettingsDialogsGui : public testing::PageServerFixture {
 protected:
  void SetUp() override {
    // A fatal failure inside StartConsole would leave just that function; the wrapper ends SetUp
    // as well.
    ASSERT_NO_FATAL_FAILURE(StartConsole(176, 0x49));
    hook_ = [this](const QString& text, const QString&, QMessageBox::StandardButtons) -> std::optional<int> {
      asked_.push_back(s(text));
      return answer_;
    };
  }
  void TearDown() override { StopConsole(); }

  UpdateDialogsEnv update_env() {
    RequestWaits waits;
    // The test with the silent server waits this long for its failure, so it has to stay well
    // below the 10000 ms that WaitLoaded allows.
    waits.update_ms = 3000;
    UpdateDialogsEnv env{*ctx_, ui_, waits, hook_};
    env.reload_pause_ms = 50;
    env.check_step_ms = 20;
    env.locale = "C";
    return env;
  }
  // 30001 answered with 30002 naming the packed settings file.
  void ServeSettings(const std::string& text) {
    server_->ServeFile(proto::kMsgRequestUpdateIni, proto::kMsgUpdateIniReady, "didoro.ini", bytes_of(text), 1);
  }
  static bool WaitLoaded(CDlgMainPulseUpdate& dialog) {
    // qWaitFor runs the event loop while it waits, and the worker's answer needs that loop to
    // reach the dialog. The button is tested too, so that a test goes on with a dialog that can be
    // closed again.
    return QTest::qWaitFor([&] { return !dialog.Loading() && dialog.CloseButton()->isEnabled(); }, 10000);
  }
  // An index past the end gives an empty text, so a box that did not come fails a comparison
  // instead of reading outside the vector. ExportFileQuestionsAndTheFinishResults also uses the
  // empty text to mean that no box came.
  std::string Asked(size_t i) const { return i < asked_.size() ? asked_[i] : std::string(); }

  BoxAnswerHook hook_;
  std::vector<std::string> asked_;
  // Read at the moment a box asks, since the hook captures `this`; a test may change it between
  // two steps of one dialog.
  int answer_ = QMessageBox::Yes;
};

constexpr const char* kSettings =
    "[Settings]\nHours\t= 3\nUpdateLocation1\t= http://main.example/\nUpdateLocation2\t= http://alt.example/\n"
    "AutomaticUpdate\t= 1\n[Statistics]\nLastUpdated\t= 1700000000\n";

TEST_F(SettingsDialogsGui, MainDialogStaysWhileItsWorkerWaitsThenShowsTheSettings) {
  // The server takes 30001 and stays silent: the worker waits for its answer.
  server_->On(proto::kMsgRequestUpdateIni, [](const std::vector<uint8_t>&) { return 1; });
  CDlgMainPulseUpdate dialog(update_env());
  dialog.show();
  EXPECT_EQ(s(dialog.Field(1287)->text()), "loading data...");
  EXPECT_FALSE(dialog.CloseButton()->isEnabled());
  EXPECT_FALSE(dialog.SettingsButton()->isEnabled());
  ASSERT_TRUE(dialog.Loading());
  // Three ways to close a dialog: the call behind Cancel, the window's close and the Escape key.
  // Each has to be refused while the worker still waits.
  dialog.reject();
  dialog.close();
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());
  // No answer in time: the failure, "no data", and only Close.
  ASSERT_TRUE(WaitLoaded(dialog));
  EXPECT_EQ(s(dialog.Field(1289)->text()), "no data");
  EXPECT_NE(Asked(0).find("Failed to get the update settings"), std::string::npos);
  EXPECT_FALSE(dialog.CheckButton()->isEnabled());
  EXPECT_FALSE(dialog.AutomaticBox()->isEnabled());

  // Then with the file.
  ServeSettings(kSettings);
  // The same call that was refused during the load closes the dialog now that the load has ended,
  // even though it ended in a failure.
  dialog.reject();
  EXPECT_FALSE(dialog.isVisible());
  CDlgMainPulseUpdate loaded(update_env());
  loaded.show();
  ASSERT_TRUE(WaitLoaded(loaded));
  EXPECT_EQ(s(loaded.Field(1287)->text()).find(" (server time)") != std::string::npos, true);
  EXPECT_EQ(s(loaded.Field(1288)->text()), "never");
  EXPECT_EQ(s(loaded.Field(1289)->text()), "http://main.example/");
  EXPECT_EQ(s(loaded.Field(1290)->text()), "http://alt.example/");
  EXPECT_TRUE(loaded.AutomaticBox()->isChecked());
  EXPECT_TRUE(loaded.SettingsButton()->isEnabled());
}

// Whoever waits for the end of a load (a test, the scripted user) finds the
// dialog showing its answer: the load lasts until the window has it, not
// until the worker is done.
TEST_F(SettingsDialogsGui, ALoadLastsUntilTheWindowShowsItsAnswer) {
  ServeSettings(kSettings);
  CDlgMainPulseUpdate dialog(update_env());
  dialog.show();
  // The event loop does not run: the worker fetches the file and ends, its
  // answer waits in the queue.
  ASSERT_TRUE(vr::testing::wait_until([&] { return !server_->Received(proto::kMsgRequestUpdateIni).empty(); }, 10s));
  ASSERT_EQ(server_->Received(proto::kMsgRequestUpdateIni).size(), 1u);
  // The request is out; the worker ends once it has the answer.
  ASSERT_TRUE(ctx_->workers().wait_for_all(10s));
  // The worker has finished but its answer is still queued. The two waits above do not run the Qt
  // event loop; with QTest::qWaitFor in their place the answer could be delivered early and this
  // check would prove nothing.
  EXPECT_TRUE(dialog.Loading());
  EXPECT_FALSE(dialog.CheckButton()->isEnabled());
  // Now the loop runs, and the queued answer ends the load.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.Loading(); }, 10000));
  EXPECT_TRUE(dialog.CheckButton()->isEnabled());
  EXPECT_EQ(s(dialog.Field(1289)->text()), "http://main.example/");
}

TEST_F(SettingsDialogsGui, ChangesAreSentThenTheSettingsReload) {
  ServeSettings(kSettings);
  CDlgMainPulseUpdate dialog(update_env());
  dialog.show();
  ASSERT_TRUE(WaitLoaded(dialog));
  // The starting point of the counts below: one request per load, so the reload after each change
  // makes it 2 and then 3.
  ASSERT_EQ(server_->Received(proto::kMsgRequestUpdateIni).size(), 1u);

  // The automatic check switched off: 30004 with 0, then a reload showing the new file.
  ServeSettings("[Settings]\nUpdateLocation1\t= http://main.example/\nAutomaticUpdate\t= 0\n");
  dialog.AutomaticBox()->click();
  // Tested straight after the click without running the event loop, so the dialog must lock itself
  // while handling the click, not when the worker starts.
  EXPECT_FALSE(dialog.CloseButton()->isEnabled());
  ASSERT_TRUE(WaitLoaded(dialog));
  ASSERT_EQ(server_->Received(proto::kMsgAutomaticUpdate).size(), 1u);
  // The payload is the new state of the box: 0 for switched off.
  EXPECT_EQ(server_->Received(proto::kMsgAutomaticUpdate)[0], proto::encode_u32(0));
  EXPECT_EQ(server_->Received(proto::kMsgRequestUpdateIni).size(), 2u);
  EXPECT_FALSE(dialog.AutomaticBox()->isChecked());
  // The file served for the reload has no UpdateLocation2, so the address shown before must give
  // way to "unknown" instead of staying.
  EXPECT_EQ(s(dialog.Field(1290)->text()), "unknown");

  // Update Settings: an edited location and the clients box go out in 30003.
  QTest::mouseClick(dialog.SettingsButton(), Qt::LeftButton);
  auto* editor = qobject_cast<CDlgLiveSettings*>(dialog.OpenChild());
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->Loaded());
  TaskSettingNode* location = editor->Tree()->Model().FindSection("UpdateLocation1");
  ASSERT_NE(location, nullptr);
  // The edit goes through the tree's model instead of key strokes; kStored says the value was
  // taken.
  EXPECT_EQ(editor->Tree()->Model().SetItemValue(*location, "http://edited.example/"),
            TaskSettingsModel::ValueResult::kStored);
  editor->ClientsBox()->setChecked(true);
  // Taken before accept(), while the dialog still stands on the file the editor was opened with.
  const std::string path = dialog.SettingsPath();
  editor->accept();
  ASSERT_TRUE(WaitLoaded(dialog));
  const auto sent = server_->Received(proto::kMsgSetUpdateSettingsPath);
  ASSERT_EQ(sent.size(), 1u);
  proto::UpdateSettingsPath m;
  ASSERT_TRUE(proto::decode_update_settings_path(sent[0], &m));
  // What goes out is a file of its own, named after the loaded one with "-sent-" and a further
  // part. The reload has already ended here, and the file must still be there with the edited
  // value.
  EXPECT_EQ(m.path.rfind(path + "-sent-", 0), 0u) << m.path;
  EXPECT_EQ(m.apply_to_clients, 1u);
  const auto file = IniTreeDb::Load(m.path);
  ASSERT_NE(file, nullptr);
  std::string value;
  ASSERT_EQ(file->GetValue("Settings", "UpdateLocation1", value), 1);
  EXPECT_EQ(value, "http://edited.example/");
  EXPECT_EQ(server_->Received(proto::kMsgRequestUpdateIni).size(), 3u);
}

TEST_F(SettingsDialogsGui, CheckStatusShowsEachStatusAndClosesAtOnce) {
  server_->On(proto::kMsgLiveCheckUpdate, [](const std::vector<uint8_t>&) { return 1; });
  // On the heap because WA_DeleteOnClose deletes it on closing; the QPointer below turns null at
  // that moment, which is how the test sees the end of the dialog.
  auto* dialog = new CDlgLiveCheckStatus(ctx_->update_status,
                                         [this] { return ServerRequests(*ctx_, ui_).RequestUpdateCheck() == 1; });
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<CDlgLiveCheckStatus> alive(dialog);
  dialog->show();
  EXPECT_EQ(s(dialog->StatusLine()->text()), "Please wait...");
  // The statuses are sent once the request has arrived, as a server would answer it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_->Received(proto::kMsgLiveCheckUpdate).size() == 1; }, 5000));
  // Two different codes in turn, to show that a later status replaces the text of the earlier one.
  for (const uint32_t code : {1u, 3u}) {
    ASSERT_EQ(server_->SendToConsole(proto::kMsgLiveUpdateStatus, status_block(code)), 1);
    const std::string want = code == 1 ? "Status : Checking for updates..." : "Status : Update completed.";
    EXPECT_TRUE(QTest::qWaitFor([&] { return s(dialog->StatusLine()->text()) == want; }, 5000)) << want;
  }
  QElapsedTimer timer;
  timer.start();
  QTest::keyClick(dialog, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 2000));
  // The limit shows that closing does not wait for the server, which has not reported an end of
  // its own. The wait above allows 2000 ms, so a slow close fails here with its time.
  EXPECT_LT(timer.elapsed(), 200);
  // The dialog must have let go of the shared status object, or the status sent next would be
  // meant for a deleted window.
  EXPECT_FALSE(ctx_->update_status.waited_on());
  // A status after the dialog went harms nothing.
  EXPECT_EQ(server_->SendToConsole(proto::kMsgLiveUpdateStatus, status_block(5)), 1);
  // Lets the console work through the late status before the test ends; otherwise a crash on it
  // could go unnoticed.
  EXPECT_TRUE(testing::WaitConsoleIdle(*ctx_, dispatcher_.get()));
}

TEST_F(SettingsDialogsGui, FoundUpdatesToggleByClickAndTimeOutAsCancel) {
  const std::string list = dir_.path() + "/list.ini";
  ASSERT_TRUE(write_file_atomic(
      list, std::string_view("[General]\nUpdateProdsNum\t= 2\n[Product0]\nProductLabel\t= Product0\n"
                             "ProductUpdate\t= upd0\nFileName0\t= a\nFileSize0\t= 1000\n[Product1]\n"
                             "ProductLabel\t= Product1\nProductUpdate\t= upd1\nFileName0\t= b\nFileSize0\t= 4096\n")));
  CDlgUpdateList dialog(list);
  dialog.show();
  QTreeWidget* rows = dialog.List();
  ASSERT_EQ(rows->topLevelItemCount(), 2);
  // The list does not follow the file's order: Product1, the later section, is in row 0. The
  // clicks and the expected choice below depend on this.
  EXPECT_EQ(s(rows->topLevelItem(0)->text(0)), "Product1");
  EXPECT_EQ(s(rows->topLevelItem(0)->text(1)), "4 KB");
  // 1000 bytes are less than one KB of 1024 but show as 1 KB, not 0; 4096 bytes above are exactly
  // 4.
  EXPECT_EQ(s(rows->topLevelItem(1)->text(1)), "1 KB");
  EXPECT_TRUE(rows->topLevelItem(0)->isSelected() && rows->topLevelItem(1)->isSelected());
  // Watches the list's model during the clicks; its findings are read after the dialog is
  // accepted.
  testing::CheckedModel checked(rows->model());
  // A click deselects a selected row and leaves the other.
  const QRect first = rows->visualItemRect(rows->topLevelItem(0));
  // Sent to the viewport, the widget that takes an item view's mouse events and whose coordinates
  // visualItemRect gives.
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, first.center());
  EXPECT_FALSE(rows->topLevelItem(0)->isSelected());
  EXPECT_TRUE(rows->topLevelItem(1)->isSelected());
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, first.center());
  EXPECT_TRUE(rows->topLevelItem(0)->isSelected());
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->topLevelItem(1)).center());
  dialog.accept();
  // Row 0 was clicked twice and is selected again, row 1 once and is not. The result holds the
  // ProductUpdate value, "upd1", not the label.
  EXPECT_EQ(dialog.Chosen(), (std::vector<std::string>{"upd1"}));
  EXPECT_TRUE(checked.Findings().isEmpty()) << s(checked.Findings().join('\n'));

  // Through the console: the dialog's time limit ends as Cancel, and 50004 goes without data.
  ASSERT_TRUE(write_file_atomic(server_->Folder() + "/found.ini", std::string_view("[General]\nUpdateProdsNum\t= 0\n")));
  server_->On(proto::kMsgLiveUpdateList, [](const std::vector<uint8_t>&) { return 1; });
  CConsoleUiBridge bridge;
  int shown = 0;
  // Opens the dialog with a limit of 50 ms and returns at once; the answer follows later through
  // the finished signal. Accepted passes the chosen updates, anything else nullopt, which stands
  // for Cancel.
  bridge.update_list_dialog = [&](const std::string& path, CConsoleUiBridge::UpdateListAnswer answer) {
    ++shown;
    auto* d = new CDlgUpdateList(path, 50);
    d->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(d, &QDialog::finished, d, [d, answer](int result) {
      answer(result == QDialog::Accepted ? std::optional(d->Chosen()) : std::nullopt);
    });
    // open() does not block, unlike exec(), so the event loop that runs the time limit stays the
    // test's own.
    d->open();
  };
  // -5 marks a request that has not returned yet; the wait below ends when any other value
  // appears.
  std::atomic<int> result{-5};
  // The request needs its own thread: it waits for the dialog's answer, and this thread has to
  // keep running the event loop that shows the dialog and ends it.
  std::thread worker([&] {
    ServerRequests requests(*ctx_, bridge, RequestWaits{});
    result = requests.RequestUpdateList(server_->Folder() + "/found.ini");
  });
  const bool ended = QTest::qWaitFor([&] { return result.load() != -5; }, 10000);
  // Joined before the assertion: an ASSERT that returned with the thread still joinable would make
  // its destructor end the program.
  worker.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(result.load(), 0);
  const auto answers = server_->Received(proto::kMsgLiveUpdateList);
  ASSERT_EQ(answers.size(), 1u);
  // A cancelled list is still answered, with an empty payload, so the server is not left waiting
  // for a choice.
  EXPECT_TRUE(answers[0].empty());
}

// ---- The wizard ----

class SettingsDialogsWizard : public SettingsDialogsGui {
 protected:
  void SetUp() override {
    SettingsDialogsGui::SetUp();
    ctx_->ini = IniTreeDb::FromText(dir_.path() + "/vrconsole.ini", "[Paths]\n");
    for (const auto* c : OfferedCategories()) {
      // The bit is captured by value because `c` changes with the loop. refused_ is read through
      // `this` when the request comes, so a test can refuse a category after SetUp.
      server_->On(ServerRequests::ExportCheckMessage(c->bit), [this, bit = c->bit](const std::vector<uint8_t>&) {
        return (refused_ & bit) != 0 ? 0 : 1;
      });
    }
  }
  std::unique_ptr<CImportExportSettings> Wizard() {
    auto w = std::make_unique<CImportExportSettings>(SettingsWizardEnv{*ctx_, ui_, RequestWaits{}, hook_});
    w->show();
    return w;
  }
  // Clicks the real button instead of calling next(), so a disabled Next keeps the page where it
  // is.
  static void Next(CImportExportSettings& w) { w.button(QWizard::NextButton)->click(); }
  static bool WaitPage(CImportExportSettings& w, int id) {
    return QTest::qWaitFor([&] { return w.currentId() == id; }, 5000);
  }
  // To the export file page with alerts and clients chosen.
  void ToExportFile(CImportExportSettings& w) {
    Next(w);
    w.ExportChoice()->click();
    Next(w);
    ASSERT_EQ(w.currentId(), CImportExportSettings::kExportOptions);
    // The boxes follow OfferedCategories: index 0 is clients (0x1), and index 3 is alerts (0x20),
    // after templates and active tasks. The mask becomes 0x21.
    w.CategoryBoxes(false)[0]->click();
    w.CategoryBoxes(false)[3]->click();
    Next(w);
    // Waits, since the page changes only after the server has answered the checks for the chosen
    // categories.
    ASSERT_TRUE(WaitPage(w, CImportExportSettings::kExportFile));
  }
  uint32_t refused_ = 0;
};

TEST_F(SettingsDialogsWizard, ExportOptionsAllBoxAndRefusedCategories) {
  auto w = Wizard();
  Next(*w);
  EXPECT_FALSE(w->button(QWizard::NextButton)->isEnabled());  // nothing chosen yet
  w->ExportChoice()->click();
  Next(*w);
  ASSERT_EQ(w->currentId(), CImportExportSettings::kExportOptions);
  QCheckBox* all = w->AllBox(false);
  const auto& boxes = w->CategoryBoxes(false);
  // Ten categories less the three without boxes.
  ASSERT_EQ(boxes.size(), 7u);
  EXPECT_EQ(all->checkState(), Qt::Unchecked);
  EXPECT_FALSE(w->button(QWizard::NextButton)->isEnabled());
  boxes[3]->click();  // alerts
  // One of seven boxes is checked, which is partial. The click that follows therefore checks the
  // rest, and the one after that clears them.
  EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);
  EXPECT_TRUE(w->button(QWizard::NextButton)->isEnabled());
  all->click();
  EXPECT_EQ(all->checkState(), Qt::Checked);
  for (auto* b : boxes) EXPECT_TRUE(b->isChecked());
  all->click();
  EXPECT_EQ(all->checkState(), Qt::Unchecked);
  for (auto* b : boxes) EXPECT_FALSE(b->isChecked());
  boxes[0]->click();
  boxes[3]->click();
  const QPixmap picture = w->grab();
  EXPECT_TRUE(picture.save(QString::fromStdString(testing::screenshot_dir() + "/updates-export-options.png")));

  // The alerts request refused: listed in the question; No stays.
  refused_ = 0x20;
  answer_ = QMessageBox::No;
  Next(*w);
  // The question comes after the server's answers, so it has to be waited for before Asked(0) is
  // read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !asked_.empty(); }, 5000));
  EXPECT_EQ(Asked(0),
            "There are no settings/files for the following selected items:\n\t- alerts.\n\nDo you want to continue?");
  EXPECT_EQ(w->currentId(), CImportExportSettings::kExportOptions);
  EXPECT_EQ(server_->Received(proto::kMsgExportHasClients).size(), 1u);
  EXPECT_EQ(server_->Received(proto::kMsgExportHasAlerts).size(), 1u);
  EXPECT_EQ(server_->Received(proto::kMsgExportHasAlerts)[0], proto::encode_u32(0));
  // Categories that were not ticked are not asked about at all.
  EXPECT_TRUE(server_->Received(proto::kMsgExportHasReports).empty());
  answer_ = QMessageBox::Yes;
  Next(*w);
  ASSERT_TRUE(WaitPage(*w, CImportExportSettings::kExportFile));
  // Going on with Yes keeps the refused alerts in the mask: 0x1 | 0x20 = 0x21, not 0x1.
  EXPECT_EQ(ctx_->settings_job.export_mask, 0x21u);
}

TEST_F(SettingsDialogsWizard, ExportFileQuestionsAndTheFinishResults) {
  auto w = Wizard();
  ASSERT_NO_FATAL_FAILURE(ToExportFile(*w));
  // Invalid: the message, and the page stays.
  w->ExportEdit()->setText("relative/backup");
  Next(*w);
  // No wait is needed: the path is checked on the spot, without asking the server.
  EXPECT_EQ(w->currentId(), CImportExportSettings::kExportFile);
  EXPECT_NE(Asked(0).find("\"relative/backup\" is not a valid path."), std::string::npos) << Asked(0);
  // Missing folders: No stays, Yes makes them and goes on.
  const std::string target = dir_.path() + "/made/backup";
  w->ExportEdit()->setText(QString::fromStdString(target));
  answer_ = QMessageBox::No;
  Next(*w);
  EXPECT_EQ(w->currentId(), CImportExportSettings::kExportFile);
  // Index 1, because the invalid path has already put its message at index 0.
  EXPECT_EQ(Asked(1), "One or more of the specified folders does not exist.\nWould you like to create them?");
  answer_ = QMessageBox::Yes;
  Next(*w);
  ASSERT_EQ(w->currentId(), CImportExportSettings::kExportFinish);
  // The edit held no extension; the job gets the path with ".vrk" added.
  EXPECT_EQ(ctx_->settings_job.export_path, target + ".vrk");
  std::string kept;
  // Loaded afresh from disk, so this shows that the path was written to the file and not just set
  // in memory.
  ASSERT_EQ(IniTreeDb::Load(dir_.path() + "/vrconsole.ini")->GetValue("Paths", "Export", kept), 1);
  EXPECT_EQ(kept, target + ".vrk");

  // Finish: the export request, and the boxes of its failures.
  struct Case {
    int32_t status;
    const char* box;  // "" none
  };
  const Case cases[] = {{1, ""},
                        {-1, "The import/export process failed. Could not find the process executable file.\n"},
                        {0, "Export failed."}};
  for (const auto& c : cases) {
    server_->On(proto::kMsgExportSettings, [status = c.status](const std::vector<uint8_t>&) { return status; });
    auto finish = Wizard();
    ASSERT_NO_FATAL_FAILURE(ToExportFile(*finish));
    // A different name per status (b1, b-1, b0) in an existing folder, so neither the overwrite
    // nor the folder question comes up.
    finish->ExportEdit()->setText(QString::fromStdString(dir_.path() + "/b" + std::to_string(c.status)));
    Next(*finish);
    ASSERT_EQ(finish->currentId(), CImportExportSettings::kExportFinish);
    // Cleared so that Asked(0) is the box of the finished job and not one from an earlier step or
    // case.
    asked_.clear();
    // Set up before the click, or a quick job could end before anyone listens and the wait would
    // run out.
    QSignalSpy done(finish.get(), &CImportExportSettings::jobDone);
    finish->button(QWizard::FinishButton)->click();
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(finish->JobResult(), c.status);
    EXPECT_EQ(Asked(0), c.box) << c.status;
    EXPECT_EQ(ctx_->settings_job.mode, 1);
  }
  const auto sent = server_->Received(proto::kMsgExportSettings);
  ASSERT_FALSE(sent.empty());
  // The mask goes out as eight hex digits. The closing NUL is added as a character of its own,
  // because one inside the literal would be lost when the string is built from it.
  EXPECT_EQ(std::string(sent.back().begin(), sent.back().end()), std::string("00000021 1") + '\0');
}

TEST_F(SettingsDialogsWizard, ImportOffersTheBackupsCategoriesAndRefusesUnsafeBackups) {
  // A backup with alerts and reports only (names without regard to case).
  const std::string dat = dir_.path() + "/export.dat";
  ASSERT_TRUE(write_file_atomic(dat, std::string_view("[alerts]\n[REPORTS]\n")));
  const std::string backup = dir_.path() + "/good.vrk";
  std::FILE* pkg = PackageOpen(backup, kPackageNew);
  ASSERT_NE(pkg, nullptr);
  // The member has to be named "export.dat", the name PrepareImportFile looks for after unpacking.
  ASSERT_EQ(PackageAddFileAs(pkg, dat, "export.dat"), 1);
  ASSERT_EQ(PackageClose(pkg), 1);

  // A backup naming "../x": refused, and nothing sent.
  const std::string evil = dir_.path() + "/evil.vrk";
  {
    PackedFileMemberHeader h;
    // A header with both sizes 0 describes an empty member, so nothing has to follow it and the
    // name is the one thing wrong.
    h.name = "../x";
    h.unpacked_size = 0;
    h.packed_size = 0;
    const auto header = h.encode();
    ASSERT_TRUE(write_file_atomic(evil, header));
  }
  auto w = Wizard();
  Next(*w);
  w->ImportChoice()->click();
  Next(*w);
  ASSERT_EQ(w->currentId(), CImportExportSettings::kImportFile);
  w->ImportEdit()->setText(QString::fromStdString(evil));
  Next(*w);
  EXPECT_EQ(w->currentId(), CImportExportSettings::kImportFile);
  // The second of the two import messages: the file exists and is a regular one, so it is the
  // unpacking that failed.
  EXPECT_EQ(Asked(0), "\"" + evil + "\": invalid backup file.\nPlease choose a valid file.");
  // Unpacking goes to the folder Import below the temp folder, so "../x" would have landed in the
  // temp folder itself.
  EXPECT_FALSE(std::filesystem::exists(ctx_->temp_folder() + "x"));

  w->ImportEdit()->setText(QString::fromStdString(backup));
  Next(*w);
  ASSERT_EQ(w->currentId(), CImportExportSettings::kImportOptions);
  std::vector<bool> enabled;
  for (auto* b : w->CategoryBoxes(true)) enabled.push_back(b->isEnabled());
  // In the order of the offered categories: index 3 is alerts and index 5 reports, the two
  // sections the backup has.
  EXPECT_EQ(enabled, (std::vector<bool>{false, false, false, true, false, true, false}));
  w->AllBox(true)->click();
  // Two checked boxes are enough for Checked, because the five disabled ones are not counted.
  EXPECT_EQ(w->AllBox(true)->checkState(), Qt::Checked);
  Next(*w);
  ASSERT_EQ(w->currentId(), CImportExportSettings::kImportFinal);
  // Alerts and reports: 0x20 | 0x80 = 0xA0.
  EXPECT_EQ(ctx_->settings_job.import_mask, 0xA0u);

  // Finish: -12 (taken without an answer) starts the job; a backup that went meanwhile fails.
  QSignalSpy done(w.get(), &CImportExportSettings::jobDone);
  asked_.clear();
  w->button(QWizard::FinishButton)->click();
  ASSERT_TRUE(done.wait(5000));
  EXPECT_EQ(w->JobResult(), -12);
  // ImportRequestFailureText gives an empty text for -12, and an empty text must not open a box.
  EXPECT_TRUE(asked_.empty()) << Asked(0);
  ASSERT_EQ(server_->Received(proto::kMsgImportSettings).size(), 1u);
  EXPECT_EQ(ctx_->settings_job.mode, 2);

  // Task templates: an import the server took marks the template catalogue
  // stale; one that failed before sending does not.
  ASSERT_TRUE(write_file_atomic(dat, std::string_view("[Task Templates]\n[Alerts]\n")));
  const std::string templates = dir_.path() + "/templates.vrk";
  pkg = PackageOpen(templates, kPackageNew);
  ASSERT_NE(pkg, nullptr);
  ASSERT_EQ(PackageAddFileAs(pkg, dat, "export.dat"), 1);
  ASSERT_EQ(PackageClose(pkg), 1);
  // The pass without the backup deletes the original, so a copy is kept to put it back for the
  // second pass.
  const std::string kept = dir_.path() + "/templates.copy";
  std::filesystem::copy_file(templates, kept);
  // The failing pass comes first: once the successful one has set the stale flag, a later check
  // that a failure leaves it unset would mean nothing.
  for (const bool present : {false, true}) {
    auto again = Wizard();
    Next(*again);
    again->ImportChoice()->click();
    Next(*again);
    again->ImportEdit()->setText(QString::fromStdString(templates));
    Next(*again);
    ASSERT_TRUE(again->CategoryBoxes(true)[1]->isEnabled());
    again->CategoryBoxes(true)[1]->click();
    Next(*again);
    ASSERT_EQ(again->currentId(), CImportExportSettings::kImportFinal);
    // Removed after the file page has accepted the backup, so that the loss is first noticed when
    // the job starts.
    if (!present) std::filesystem::remove(templates);
    asked_.clear();
    QSignalSpy finished(again.get(), &CImportExportSettings::jobDone);
    again->button(QWizard::FinishButton)->click();
    ASSERT_TRUE(finished.wait(5000));
    if (present) {
      EXPECT_EQ(again->JobResult(), -12);
      EXPECT_TRUE(ctx_->template_catalogue_stale.load());
      EXPECT_EQ(server_->Received(proto::kMsgImportSettings).size(), 2u);
    } else {
      // The failure arises before anything is sent: the count of import requests stays at 1, the
      // one from the alerts and reports backup.
      EXPECT_EQ(again->JobResult(), -21);
      EXPECT_EQ(Asked(0), "Import failed.");
      EXPECT_FALSE(ctx_->template_catalogue_stale.load());
      EXPECT_EQ(server_->Received(proto::kMsgImportSettings).size(), 1u);
      std::filesystem::copy_file(kept, templates);
    }
  }
}

}  // namespace
}  // namespace vr::console
