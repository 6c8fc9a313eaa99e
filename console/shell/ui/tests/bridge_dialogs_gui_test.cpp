// The bridge's modal dialogs and wait cursor: the save dialog's filter and
// default extension, the save dialog and the yes/no question answered on the
// GUI thread for a worker that waits, and the wait cursor from either thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "console/shell/core/client_list_export.h"
#include "console/shell/ui/console_ui_bridge.h"

namespace vr::console {
namespace {

TEST(BridgeDialogs, SaveFilterAndDefaultExtension) {
  // The console's filter becomes Qt's form: each pattern in brackets after its description, and
  // the entries joined by two semicolons.
  EXPECT_EQ(QtFileFilter(kClientListFilter), "HTML (*.html);;Text (Tab Delimited) (*.txt)");
  const struct {
    const char* path;
    const char* chosen;
    const char* expected;
  } cases[] = {
      {"/tmp/list", "HTML (*.html)", "/tmp/list.html"},
      {"/tmp/list", "Text (Tab Delimited) (*.txt)", "/tmp/list.txt"},
      {"/tmp/list", "", "/tmp/list.html"},          // no filter chosen: the default
      {"/tmp/list.HTM", "Text (Tab Delimited) (*.txt)", "/tmp/list.HTM"},  // an extension stays
      {"/tmp/my.dir/list", "HTML (*.html)", "/tmp/my.dir/list.html"},
  };
  for (const auto& c : cases) {
    // The extension comes from the chosen filter and falls back to "html" when there is none. Only
    // a dot in the last path component counts as an extension: the one in "/tmp/my.dir/list" does
    // not, so ".html" is still added.
    EXPECT_EQ(WithDefaultExtension(c.path, c.chosen, "html").toStdString(), c.expected) << c.path << " " << c.chosen;
  }
}

// Answers the next modal dialog on the GUI thread with `answer`.
void answer_next_modal(std::function<void(QWidget*)> answer) {
  // Must be called before the dialog opens. A modal dialog runs its own event loop inside the call
  // under test, so the test cannot go on to click anything; the timer fires within that loop and
  // looks for the dialog every 10 ms.
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      // Stopped before the answer is given, so that one timer answers one dialog even if the
      // answer handles further events. The timer is deleted later because this code runs from its
      // own signal.
      timer->stop();
      timer->deleteLater();
      answer(w);
    }
  });
  timer->start(10);
}

void click(QWidget* box, QMessageBox::StandardButton which) {
  auto* mb = qobject_cast<QMessageBox*>(box);
  // A failed ASSERT leaves this helper only, not the test that called it; the dialog then stays
  // unanswered.
  ASSERT_NE(mb, nullptr);
  mb->button(which)->click();
}

TEST(BridgeDialogs, TheQuestionAnswersTheGuiThreadAndAWaitingWorker) {
  CConsoleUiBridge bridge;
  std::string text;
  answer_next_modal([&](QWidget* w) {
    text = qobject_cast<QMessageBox*>(w)->text().toStdString();
    click(w, QMessageBox::No);
  });
  // Asked on the GUI thread, the call returns only after the timer has clicked No, so the text is
  // already filled in on the next line.
  EXPECT_FALSE(bridge.ask_yes_no("Replace it?", "Console"));
  EXPECT_EQ(text, "Replace it?");

  // -1 means no answer yet; both real answers, 0 and 1, end the wait below.
  std::atomic<int> answer{-1};
  answer_next_modal([&](QWidget* w) { click(w, QMessageBox::Yes); });
  std::thread worker([&] { answer = bridge.ask_yes_no("From a worker?", "Console") ? 1 : 0; });
  // The worker waits for the GUI thread to show the question, so events must be handled here
  // first. Joining the worker straight away would block both threads.
  EXPECT_TRUE(QTest::qWaitFor([&] { return answer.load() != -1; }, 5000));
  worker.join();
  EXPECT_EQ(answer.load(), 1);
}

TEST(BridgeDialogs, TheSaveDialogNeverAsksAboutAnExistingFileAndAddsTheExtension) {
  ::vr::testing::TempDir dir("bridge_save");
  // The file chosen below must exist already: a question about replacing it would hold up accept,
  // and the worker would get no path in time.
  ASSERT_TRUE(write_file_atomic(dir / "old.html", std::string("x")));
  CConsoleUiBridge bridge;
  std::string result = "unset";
  answer_next_modal([&](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(d, nullptr);
    d->setDirectory(QString::fromStdString(dir.path()));
    d->selectFile(QString::fromStdString(dir / "old.html"));
    static_cast<QDialog*>(d)->accept();  // QFileDialog::accept is protected
  });
  std::thread worker([&] { result = bridge.ask_save_path(kClientListFilter, kClientListDefaultExt); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return result != "unset"; }, 5000));
  worker.join();
  EXPECT_EQ(result, dir / "old.html");

  // A cancelled dialog gives an empty path.
  answer_next_modal([&](QWidget* w) { qobject_cast<QFileDialog*>(w)->reject(); });
  EXPECT_EQ(bridge.ask_save_path(kClientListFilter, kClientListDefaultExt), "");
}

TEST(BridgeDialogs, TheWaitCursorFromEitherThread) {
  CConsoleUiBridge bridge;
  bridge.begin_wait_cursor();
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  bridge.end_wait_cursor();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // The join returns although no event is handled meanwhile, so the call does not wait for the GUI
  // thread. The cursor changes once the queued work has run, which is why the test waits for it.
  std::thread([&] { bridge.begin_wait_cursor(); }).join();
  EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::overrideCursor() != nullptr; }, 2000));
  std::thread([&] { bridge.end_wait_cursor(); }).join();
  EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::overrideCursor() == nullptr; }, 2000));
}

TEST(BridgeDialogs, WorkHandedToTheGuiThreadRunsThereAndNeverInsideItsCaller) {
  CConsoleUiBridge bridge;
  std::atomic<QThread*> ran_on{nullptr};
  std::thread worker([&] { bridge.run_on_gui([&] { ran_on = QThread::currentThread(); }); });
  // Joined before any event is handled: a run_on_gui that waited for its work would hang here.
  worker.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return ran_on.load() != nullptr; }, 5000));
  EXPECT_EQ(ran_on.load(), qApp->thread());
  bool ran = false;
  // Called on the GUI thread itself, the work is still queued; the flag stays false until the
  // event loop runs.
  bridge.run_on_gui([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 5000));
}

}  // namespace
}  // namespace vr::console
