// The order of a box and the connect dialog: a box that tells why a login
// failed (a wrong password, a server that stopped) is read before the dialog
// comes back, and a box raised while the dialog is open goes over it, so no
// box is ever hidden behind the dialog or left without a parent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "console/shell/core/console_context.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/ConnectServerDlg.h"
#include "console/shell/ui/testing/recording_launcher.h"

namespace vr::console {
namespace {

class ConsoleShellFixBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<ConsoleContext>(dir_ / "console");
    ctx_->ini = IniTreeDb::FromText(dir_ / "vrconsole.ini", "");
    // No box hook: the boxes are real windows, as a person sees them.
    frame_ = std::make_unique<CMainFrame>(ctx_.get(), dir_ / "root", &launcher_);
    frame_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  }
  void TearDown() override { frame_.reset(); }

  static bool WaitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 5000);
  }
  // The boxes the frame shows now.
  std::vector<QMessageBox*> Boxes() const {
    std::vector<QMessageBox*> out;
    for (QMessageBox* b : frame_->findChildren<QMessageBox*>()) {
      if (b->isVisible()) out.push_back(b);
    }
    return out;
  }
  void Ask() {
    frame_->AskServer({"srv"}, "srv", [this](bool ok, const std::string&, const std::string&) {
      replies_.push_back(ok);
    });
  }

  vr::testing::TempDir dir_{"vr_box_order"};
  std::unique_ptr<ConsoleContext> ctx_;
  testing::RecordingLauncher launcher_;
  std::unique_ptr<CMainFrame> frame_;
  std::vector<bool> replies_;
};

TEST_F(ConsoleShellFixBoxes, TheDialogComesBackOnlyOnceTheBoxThatSaysWhyWasAnswered) {
  frame_->ShowBox(QStringLiteral("Incorrect Server Password. Please try again."), QStringLiteral("Login"),
                  MessageIcon::kError);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(frame_->OpenBoxes(), 1);
  Ask();
  QCoreApplication::sendPostedEvents();  // what the question queued has run
  QCoreApplication::processEvents();
  EXPECT_EQ(frame_->ConnectDialog(), nullptr);  // not over the box
  EXPECT_EQ(QApplication::activeModalWidget(), Boxes()[0]);

  Boxes()[0]->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(WaitFor([&] { return frame_->ConnectDialog() != nullptr && frame_->ConnectDialog()->isVisible(); }));
  EXPECT_EQ(frame_->OpenBoxes(), 0);
  EXPECT_TRUE(replies_.empty());
  frame_->ConnectDialog()->reject();
  ASSERT_TRUE(WaitFor([&] { return replies_.size() == 1; }));
  EXPECT_FALSE(replies_[0]);
}

TEST_F(ConsoleShellFixBoxes, ABoxRaisedWhileTheDialogIsOpenGoesOverIt) {
  Ask();
  ConnectServerDlg* dialog = frame_->ConnectDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(WaitFor([&] { return dialog->isVisible(); }));
  frame_->ShowBox(QStringLiteral("The server has stopped."), QStringLiteral("Server"), MessageIcon::kWarning);
  ASSERT_EQ(Boxes().size(), 1u);
  QMessageBox* box = Boxes()[0];
  EXPECT_EQ(box->parentWidget(), dialog);
  EXPECT_EQ(QApplication::activeModalWidget(), box);
  // Answered, the box leaves the dialog as it was; the dialog answers once.
  box->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(WaitFor([&] { return Boxes().empty(); }));
  ASSERT_EQ(frame_->ConnectDialog(), dialog);
  EXPECT_TRUE(dialog->isVisible());
  dialog->reject();
  ASSERT_TRUE(WaitFor([&] { return replies_.size() == 1; }));
}

TEST_F(ConsoleShellFixBoxes, AWaitingDialogIsAnsweredCancelWhenTheWindowGoes) {
  frame_->ShowBox(QStringLiteral("Connection lost."), QStringLiteral("Server"), MessageIcon::kError);
  Ask();
  frame_.reset();
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_FALSE(replies_[0]);
}

}  // namespace
}  // namespace vr::console
