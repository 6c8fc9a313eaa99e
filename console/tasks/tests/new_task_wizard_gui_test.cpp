// The new-task wizard on screen (offscreen under CTest) against a scripted
// server: a run through every page with the targets page (options edited in
// the run's copy, targets preselected and written, the schedule from the
// console-wide flag, the summary and its clock warning, the record entered
// under the server's task id), a run without the targets page, an error
// answer, no answer, a template that cannot be loaded, two runs on one
// template, and the sheet opened from a worker. Screenshots of every page.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/proto/payloads.h"
#include "console/shell/core/testing/scripted_server_fixture.h"
#include "console/shell/widgets/CClientsTreeCtrl.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "console/shell/task_tree/CTaskSettingsTree.h"
#include "console/tasks/CWizSheet.h"
#include "console/tasks/sheet_wizard.h"
#include "console/tasks/tests/new_task_test_records.h"

namespace {

using namespace vr;
using namespace vr::console;
using namespace vr::console::testing;

constexpr uint32_t kNow = 1'800'000'000;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}


class NewTaskWizardGui : public ScriptedServerFixture {
 protected:
  NewTaskWizardGui() { address_block_ = 172; }
  void SetUp() override {
    ScriptedServerFixture::SetUp();
    std::filesystem::create_directories(ctx_->templates_folder());
    template_ = ctx_->templates_folder() + "scan.tsi";
    // The golden template, its [Destination] naming one client of ours.
    std::string golden = read_text(std::string(VR_TASK_TREE_GOLDEN_DIR) + "/template.tsi");
    const std::string named = "0000\t= 0000AAAA\n0001\t= 0000BBBB\n";
    const size_t at = golden.find(named);
    ASSERT_NE(at, std::string::npos);
    golden.replace(at, named.size(), "0000\t= 000000A2\n");
    ASSERT_TRUE(write_file_atomic(template_, golden + "\n[Script]\nName\t= Full scan\n"));
    {
      ctx_->tables.update([&](ClientTables& t) { t.clients = {target_machine(0xA1, 7, "lab-1"), target_machine(0xA2, 7, "lab-2", 0), target_machine(0xB1, 9, "sales-1"),
                       target_machine(0xC1, 0, "loose-1"), target_machine(0xC2, 0, "loose-2")}; });
      ctx_->tables.update([&](ClientTables& t) { t.groups = {{"Lab", "", 7}, {"Sales", "", 9}}; });
    }
    services_ = std::make_unique<WizardServices>(*ctx_, ui_);
    services_->waits = short_waits();
    services_->waits.create_task_ms = 3000;
    services_->box = messages_.fn();
    services_->local_time = [] { return kNow; };
    services_->server_time = [this] { return server_clock_.load(); };
    services_->created = [this](CreationOutcome outcome) { outcome_ = outcome; };
  }
  void TearDown() override {
    sheet_.reset();
    ScriptedServerFixture::TearDown();
  }
  void open(bool targets, const std::string& path = {}) {
    NewTaskWizardRequest request;
    request.template_path = path.empty() ? template_ : path;
    request.caption = "Vestrel Tasks Wizard";
    request.watermark_bitmap = 344;
    request.header_bitmap = 103;
    request.targets_page = targets;
    sheet_ = std::make_unique<CWizSheet>(*services_, request);
    sheet_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet_.get()));
  }
  void next() { sheet_->next(); }
  QAbstractButton* button(QWizard::WizardButton which) { return sheet_->button(which); }
  void shoot(const std::string& name) {
    QApplication::processEvents();
    ASSERT_TRUE(sheet_->grab().save(QString::fromStdString(screenshot_dir() + "/new_task_wizard_" + name + ".png")));
  }
  void answer_creation(uint32_t task_id, uint32_t result) {
    Script s;
    s.prefix = proto::encode_sched_create_reply({task_id, result});
    script(proto::kMsgSchedCreate, s);
  }
  QTreeWidgetItem* target_group(int index) { return sheet_->TargetsPage()->Tree()->topLevelItem(index); }
  std::vector<proto::SchedEventRecord> table() {
    return ctx_->sched_tasks.snapshot();
  }

  std::string template_;
  MessageRecorder messages_;
  std::unique_ptr<WizardServices> services_;
  std::unique_ptr<CWizSheet> sheet_;
  std::atomic<uint32_t> server_clock_{kNow + 11};
  std::optional<CreationOutcome> outcome_;
};

TEST_F(NewTaskWizardGui, ThroughEveryPageWithTargetsTheRecordTakesTheServersId) {
  ctx_->new_task_wizard_flag = 1;
  open(true);
  EXPECT_EQ(sheet_->currentPage(), sheet_->IntroPage());
  shoot("intro");
  next();
  // Options: the run's copy in the tree; "Save settings as default" offered.
  CWizPageTask* task = sheet_->TaskPage();
  ASSERT_EQ(sheet_->currentPage(), task);
  EXPECT_EQ(sheet_->Run().copy_path, ctx_->temp_folder() + "scan.tsk");
  EXPECT_TRUE(task->Tree()->isVisible());
  EXPECT_TRUE(task->SaveAsDefault()->isEnabled());
  QTreeWidgetItem* archives = task->Tree()->ItemOfSection("Archives");
  ASSERT_NE(archives, nullptr);
  task->Tree()->ActivateItem(archives);
  task->SaveAsDefault()->setChecked(true);
  shoot("options");
  next();
  // Targets: the preselected client checked and its group open.
  CWizPageNetTree* targets = sheet_->TargetsPage();
  ASSERT_EQ(sheet_->currentPage(), targets);
  CheckedModel checked(targets->Tree()->model());
  ASSERT_EQ(targets->Tree()->topLevelItemCount(), 3);
  EXPECT_EQ(target_group(0)->text(0), "Lab (2 clients)");
  EXPECT_EQ(target_group(2)->text(0), "Others (2 clients)");
  EXPECT_EQ(CSelectionTreeCtrl::GetCheckState(target_group(0)->child(1)), 2);
  EXPECT_EQ(CSelectionTreeCtrl::GetCheckState(target_group(0)), 3);
  EXPECT_TRUE(target_group(0)->isExpanded());
  EXPECT_TRUE(button(QWizard::CommitButton)->isEnabled());
  shoot("targets");
  // Nothing checked: no way on.
  targets->Tree()->ToggleItem(target_group(0)->child(1));
  emit targets->Tree()->clickedOrKeyPressed();
  EXPECT_FALSE(button(QWizard::CommitButton)->isEnabled());
  // Lab partly (lab-2), Sales whole, one client of Others.
  targets->Tree()->ToggleItem(target_group(0)->child(1));
  targets->Tree()->ToggleItem(target_group(1));
  targets->Tree()->ToggleItem(target_group(2)->child(1));
  emit targets->Tree()->clickedOrKeyPressed();
  EXPECT_TRUE(button(QWizard::CommitButton)->isEnabled());
  EXPECT_TRUE(checked.Findings().isEmpty()) << checked.Findings().join("\n").toStdString();
  next();
  // Schedule: the flag asked for a schedule and is cleared; no way back.
  CWizPageSched* sched = sheet_->SchedPage();
  ASSERT_EQ(sheet_->currentPage(), sched);
  EXPECT_EQ(ctx_->new_task_wizard_flag.load(), 0u);
  EXPECT_TRUE(sched->Scheduled()->isChecked());
  EXPECT_TRUE(sched->Repetition()->isEnabled());
  EXPECT_FALSE(button(QWizard::BackButton)->isVisible() && button(QWizard::BackButton)->isEnabled());
  EXPECT_EQ(sched->Description()->toPlainText(), "Full scan");
  EXPECT_EQ(sched->Repetition()->count(), 9);
  const QDateTime start = QDateTime::fromSecsSinceEpoch(kNow + 60);
  EXPECT_EQ(sched->Date()->date(), start.date());
  EXPECT_EQ(sched->Time()->time().toString("HH:mm:ss"), start.time().toString("HH:mm:ss"));
  // A scheduled task needs a name.
  next();
  EXPECT_EQ(sheet_->currentPage(), sched);
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0].text, "Please enter the task name.");
  // The edit takes 15 characters.
  QTest::keyClicks(sched->Name(), "a&b|c and more of it");
  EXPECT_EQ(sched->Name()->text(), "a&b|c and more ");
  sched->Repetition()->setCurrentIndex(7);
  sched->RunWhenOnline()->setChecked(true);
  shoot("schedule");
  next();
  // Summary: as typed, weekly, and the server's clock 11 s ahead.
  CWizPageFinal* final_page = sheet_->FinalPage();
  ASSERT_EQ(sheet_->currentPage(), final_page);
  EXPECT_EQ(final_page->NameValue()->text(), " a&b|c and more ");
  EXPECT_EQ(final_page->RunValue()->text(), " weekly");
  EXPECT_EQ(final_page->TextValue()->text(), " Full scan");
  EXPECT_TRUE(final_page->DateValue()->text().startsWith(" "));
  EXPECT_TRUE(final_page->TimeValue()->text().endsWith("[Server Time]"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !final_page->ClockPending(); }, 5000));
  ASSERT_TRUE(final_page->ClockWarning()->isVisible());
  EXPECT_TRUE(final_page->ClockWarning()->text().contains("0 hours, 0 mins, 11 seconds"));
  shoot("summary");

  // The copy holds the edited option and the targets.
  auto copy = IniTreeDb::Load(sheet_->Run().copy_path);
  ASSERT_TRUE(copy);
  int32_t state = 0;
  ASSERT_EQ(copy->GetValue("Archives", "State", state, "%d"), 1);
  EXPECT_EQ(state, 1);
  std::string value;
  ASSERT_EQ(copy->GetValue("Target_Groups", "0000", value), 1);
  EXPECT_EQ(value, "00000009");
  EXPECT_NE(copy->GetValue("Target_Groups", "0001", value), 1);
  EXPECT_EQ(DestinationIds(*copy), (std::vector<uint32_t>{0xA2, 0xC2}));
  // The defaults copy carries the options of the copy's state when it was made.
  EXPECT_EQ(sheet_->Run().defaults_path, ctx_->temp_folder() + "scan.ts_");

  answer_creation(0x55, 0);
  script(proto::kMsgNewTask, silent(1));
  button(QWizard::FinishButton)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome_.has_value(); }, 10000));
  EXPECT_EQ(*outcome_, CreationOutcome::kAnswered);
  const auto t = table();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].task_id, 0x55u);
  EXPECT_EQ(t[0].kind, 0x28u);
  EXPECT_EQ(t[0].flags, 0xC01u);
  EXPECT_EQ(t[0].name, "a&b|c and more ");
  EXPECT_EQ(count(proto::kMsgNewTask), 1);
  proto::SchedCreate sent;
  ASSERT_TRUE(proto::decode_sched_create(last_payload(proto::kMsgSchedCreate), &sent));
  EXPECT_EQ(sent.event.name, "a&b|c and more ");
  EXPECT_EQ(sent.task_file_path, ctx_->temp_folder() + "scan.tsk");
  EXPECT_NE(log_text().find("based on template Full scan on client(s): lab-2, loose-2"), std::string::npos);
}

TEST_F(NewTaskWizardGui, WithoutTargetsPageImmediatelyAndBackKeepsTheOptions) {
  ctx_->new_task_wizard_flag = 1;
  open(false);
  next();
  CWizPageTask* task = sheet_->TaskPage();
  EXPECT_FALSE(task->SaveAsDefault()->isEnabled());
  task->Tree()->ActivateItem(task->Tree()->ItemOfSection("Archives"));
  next();
  CWizPageSched* sched = sheet_->SchedPage();
  ASSERT_EQ(sheet_->currentPage(), sched);
  EXPECT_TRUE(sched->Immediately()->isChecked());
  EXPECT_FALSE(sched->Repetition()->isEnabled());
  EXPECT_FALSE(sched->Date()->isEnabled());
  EXPECT_EQ(ctx_->new_task_wizard_flag.load(), 0u);
  // Back to the options: the edit is still there (the template is not copied again).
  EXPECT_TRUE(button(QWizard::BackButton)->isEnabled());
  sheet_->back();
  ASSERT_EQ(sheet_->currentPage(), task);
  EXPECT_TRUE(task->Tree()->isVisible());
  next();
  next();  // an immediate task without a name is fine
  CWizPageFinal* final_page = sheet_->FinalPage();
  ASSERT_EQ(sheet_->currentPage(), final_page);
  EXPECT_EQ(final_page->RunValue()->text(), " immediately");
  EXPECT_EQ(final_page->NameValue()->text(), " Unknown");
  EXPECT_EQ(final_page->DateValue()->text(), "");
  EXPECT_FALSE(final_page->DateValue()->isEnabled());
  EXPECT_FALSE(final_page->ClockWarning()->isVisible());
  EXPECT_FALSE(final_page->ClockPending());  // an immediate task does not ask the server's clock
  // The server's error: its box, nothing entered.
  answer_creation(0x56, 5);
  button(QWizard::FinishButton)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome_.has_value(); }, 10000));
  EXPECT_TRUE(ui_.has("box|The create operation was not successfully done.\nThe server returned error no:5."));
  EXPECT_TRUE(table().empty());
  auto copy = IniTreeDb::Load(ctx_->temp_folder() + "scan.tsk");
  ASSERT_TRUE(copy);
  int32_t state = 0;
  ASSERT_EQ(copy->GetValue("Archives", "State", state, "%d"), 1);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(count(proto::kMsgNewTask), 0);
}

// The name field takes no more than the record's 15 bytes as it is typed,
// whatever the letters, so the name shown is the name the task gets.
TEST_F(NewTaskWizardGui, DailyWorkTheNameStopsAtItsBytesAsItIsTyped) {
  open(false);
  next();
  next();
  CWizPageSched* sched = sheet_->SchedPage();
  ASSERT_EQ(sheet_->currentPage(), sched);
  struct Case {
    QString typed, kept;
  } cases[] = {
      {QStringLiteral("Nightly scan of all PCs"), QStringLiteral("Nightly scan of")},
      {QStringLiteral("Prüfung älterer Rechner"), QStringLiteral("Prüfung älter")},
      {QStringLiteral("ÄÖÜäöüßÄÖÜ"), QStringLiteral("ÄÖÜäöüß")},
  };
  for (const Case& c : cases) {
    sched->Name()->clear();
    sched->Name()->setFocus();
    // Typed one key at a time; keyClicks takes only ASCII keys.
    for (const QChar ch : c.typed) {
      QTest::sendKeyEvent(QTest::Press, sched->Name(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, sched->Name(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    EXPECT_EQ(sched->Name()->text(), c.kept) << c.typed.toStdString();
    EXPECT_LE(sched->Name()->text().toUtf8().size(), 15) << c.typed.toStdString();
  }
}

TEST_F(NewTaskWizardGui, NoAnswerClosesTheWaitDialogAtTheLimit) {
  services_->waits.create_task_ms = 300;
  script(proto::kMsgSchedCreate, silent(1));
  open(false);
  next();
  next();
  next();
  ASSERT_EQ(sheet_->currentPage(), sheet_->FinalPage());
  button(QWizard::FinishButton)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome_.has_value(); }, 10000));
  EXPECT_EQ(*outcome_, CreationOutcome::kNoAnswer);
  EXPECT_TRUE(ui_.has("wait|Requesting to create the task ..."));
  EXPECT_TRUE(ui_.has("close-wait"));
  EXPECT_TRUE(ui_.has("box|The server did not answer the request to create the task."));
  EXPECT_TRUE(table().empty());
}

TEST_F(NewTaskWizardGui, TemplateThatCannotBeLoadedLeavesOnlyCancel) {
  open(false, ctx_->templates_folder() + "missing.tsi");
  next();
  CWizPageTask* task = sheet_->TaskPage();
  ASSERT_EQ(sheet_->currentPage(), task);
  EXPECT_TRUE(task->LoadFailure()->isVisible());
  EXPECT_FALSE(task->Tree()->isVisible());
  EXPECT_FALSE(button(QWizard::NextButton)->isEnabled());
  EXPECT_FALSE(button(QWizard::BackButton)->isEnabled());
  EXPECT_TRUE(button(QWizard::CancelButton)->isEnabled());
}

TEST_F(NewTaskWizardGui, TwoRunsOnOneTemplateEditTwoCopies) {
  open(true);
  next();
  auto first = std::move(sheet_);
  open(true);
  next();
  EXPECT_EQ(first->Run().copy_path, ctx_->temp_folder() + "scan.tsk");
  EXPECT_EQ(sheet_->Run().copy_path, ctx_->temp_folder() + "scan_1.tsk");
  EXPECT_TRUE(std::filesystem::exists(sheet_->Run().copy_path));
  first->TaskPage()->Tree()->ActivateItem(first->TaskPage()->Tree()->ItemOfSection("Archives"));
  first->next();
  first->next();
  // The second run's copy is untouched by the first one's edits and targets.
  auto second_copy = IniTreeDb::Load(sheet_->Run().copy_path);
  ASSERT_TRUE(second_copy);
  int32_t state = -1;
  ASSERT_EQ(second_copy->GetValue("Archives", "State", state, "%d"), 1);
  EXPECT_EQ(state, 0);
  // A closed run gives its name back.
  first.reset();
  open(false);
  EXPECT_EQ(sheet_->Run().copy_path, ctx_->temp_folder() + "scan.tsk");
}

TEST_F(NewTaskWizardGui, RunWizardFromAWorkerShowsTheSheetAndWaitsForIt) {
  SheetNewTaskWizard wizard(*services_);
  NewTaskWizardRequest request;
  request.template_path = template_;
  request.caption = "Vestrel Tasks Wizard";
  request.targets_page = false;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    wizard.RunWizard(request);
    returned = true;
  });
  CWizSheet* shown = nullptr;
  const bool appeared = QTest::qWaitFor(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (auto* s = qobject_cast<CWizSheet*>(w); s && s->isVisible()) shown = s;
        }
        return shown != nullptr;
      },
      5000);
  EXPECT_TRUE(appeared);
  if (appeared) {
    EXPECT_EQ(shown->windowTitle(), "Vestrel Tasks Wizard");
    QCoreApplication::sendPostedEvents();  // what the shown sheet queued has run
    QCoreApplication::processEvents();
    EXPECT_FALSE(returned.load());
    shown->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 5000));
  } else {
    ctx_->closing.set(true);  // the worker gives up waiting
  }
  worker.join();
  // A console that closes ends the wait of a sheet still open.
  ctx_->closing.set(false);
  returned = false;
  std::thread second([&] {
    wizard.RunWizard(request);
    returned = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<CWizSheet*>(w) && w->isVisible()) return true;
    }
    return false;
  }, 5000));
  ctx_->closing.set(true);
  EXPECT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 5000));
  second.join();
  EXPECT_TRUE(QTest::qWaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<CWizSheet*>(w) && w->isVisible()) return false;
    }
    return true;
  }, 5000));
  ctx_->closing.set(false);
}

}  // namespace
