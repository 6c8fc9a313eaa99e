// The frame's outside programs through a fake launcher (registry look-up,
// arguments, failures and their boxes), the alert export's name rule, the
// About box, and the connect dialog's checks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QTest>

#include "common/base/testing/temp_dir.h"
#include "common/registry/registry.h"
#include "console/shell/ui/CAboutDlg.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/ConnectServerDlg.h"
#include "console/shell/ui/gui_handoff.h"
#include "console/shell/ui/outside_tools.h"
#include "console/shell/ui/testing/recording_launcher.h"
#include "console/shell/widgets/CWebLink.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {
namespace {

class ToolsTest : public ::testing::Test {
 protected:
  // Makes a new store over the same directory on each call. What one store sets is found by the
  // next, so tests can write values here and hand the tools a store of their own.
  RegistryStore Registry() const { return RegistryStore(dir_.path()); }
  // Each test gets its own directory, so registry values do not carry over from one to the next.
  vr::testing::TempDir dir_{"vr_tools"};
  testing::RecordingLauncher launcher_;
};

TEST_F(ToolsTest, WithoutPathTheToolsAreNotInstalledAndNothingStarts) {
  COutsideTools tools(Registry(), launcher_);
  // The missing path is noticed before the launcher is used, so the result carries the numbers of
  // a text and a caption instead of a started program.
  const ToolResult deploy = tools.LaunchDeploymentTool("a;b");
  EXPECT_FALSE(deploy.started);
  EXPECT_EQ(deploy.text, 911u);
  EXPECT_EQ(deploy.caption, 349u);
  // A key without the value Path is the same.
  ASSERT_EQ(Registry().set_string(kUpdateServerKey, "Other", "x"), RegStatus::kOk);
  const ToolResult update = tools.LaunchUpdateServerConfig();
  EXPECT_EQ(update.text, 928u);
  EXPECT_EQ(update.caption, 349u);
  // Covers both attempts above: neither reached the launcher.
  EXPECT_TRUE(launcher_.calls.empty());
}

TEST_F(ToolsTest, TheDeploymentToolGetsTargetsAsArgumentsAndTheUpdateConfigLivesBesideTheServer) {
  ASSERT_EQ(Registry().set_string(kDeploymentToolKey, "Path", "/opt/deploy/vrdeploy"), RegStatus::kOk);
  ASSERT_EQ(Registry().set_string(kUpdateServerKey, "Path", "/opt/upd/bin/vrupdsrv"), RegStatus::kOk);
  COutsideTools tools(Registry(), launcher_);
  // The list is split at semicolons only. The empty part between ";;" is dropped and the space in
  // "ws 02" is kept, so three targets follow the "/targets:" switch as separate arguments. An
  // empty list still passes the switch alone.
  EXPECT_TRUE(tools.LaunchDeploymentTool("ws01;ws 02;;ws03").started);
  EXPECT_TRUE(tools.LaunchDeploymentTool("").started);
  EXPECT_TRUE(tools.LaunchUpdateServerConfig().started);
  ASSERT_EQ(launcher_.calls.size(), 3u);
  EXPECT_EQ(launcher_.calls[0].program, "/opt/deploy/vrdeploy");
  EXPECT_EQ(launcher_.calls[0].args, (std::vector<std::string>{"/targets:", "ws01", "ws 02", "ws03"}));
  EXPECT_EQ(launcher_.calls[1].args, (std::vector<std::string>{"/targets:"}));
  // Only the last part of the registered path is replaced: /opt/upd/bin/vrupdsrv leads to
  // /opt/upd/bin/vrupdconfig.
  EXPECT_EQ(launcher_.calls[2].program, "/opt/upd/bin/vrupdconfig");
  EXPECT_TRUE(launcher_.calls[2].args.empty());

  // The path is known now but the start fails, which must give another text and caption than a
  // tool that is not installed: 350 and 346 instead of 911 and 349.
  launcher_.succeed = false;
  const ToolResult failed = tools.LaunchDeploymentTool("x");
  EXPECT_FALSE(failed.started);
  EXPECT_EQ(failed.text, 350u);
  EXPECT_EQ(failed.caption, 346u);
}

TEST_F(ToolsTest, HelpIsOurPageOpenedWithTheDesktopsOpener) {
  COutsideTools tools(Registry(), launcher_);
  EXPECT_TRUE(tools.OpenHelp(dir_.path()).started);
  ASSERT_EQ(launcher_.calls.size(), 1u);
  EXPECT_EQ(launcher_.calls[0].program, "xdg-open");
  EXPECT_EQ(launcher_.calls[0].args, std::vector<std::string>{dir_ / "help.html"});
  // The opener gets only a path, so the page must exist as a file in the given directory when
  // OpenHelp returns.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "help.html"));
}

TEST_F(ToolsTest, TheFramesCommandsShowTheToolsBoxes) {
  CMainFrame frame(nullptr, dir_.path(), &launcher_);
  std::vector<QString> boxes;
  // Answers each box at once, so no modal loop holds up the test, and keeps caption and text in
  // one string for comparison.
  frame.SetBoxHook([&](const QString& text, const QString& caption, QMessageBox::StandardButtons) {
    boxes.push_back(caption + "|" + text);
    return std::optional<int>(QMessageBox::Ok);
  });
  frame.LaunchDeploymentTool(QStringLiteral("a;b"));
  EXPECT_TRUE(frame.OnCommand(33039));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], QStringLiteral("Error finding program.|Vestrel Deployment Tool is not installed on this computer."));
  EXPECT_EQ(boxes[1], QStringLiteral("Error finding program.|Vestrel Update Server is not installed on this computer."));
  EXPECT_TRUE(frame.OnCommand(253));  // F1: the help page
  // The launcher is shared by the whole test, so a count of one also shows that the two tools
  // above started nothing.
  ASSERT_EQ(launcher_.calls.size(), 1u);
  EXPECT_EQ(launcher_.calls[0].program, "xdg-open");
  EXPECT_TRUE(frame.IsCommandEnabled(32773));
  EXPECT_FALSE(frame.IsCommandEnabled(257));
}

TEST(AboutBox, VersionAndLinks) {
  // The fourth number of the version is left out of the text.
  EXPECT_EQ(VersionText(QStringLiteral("2.6.0.1")), QStringLiteral("Version 2.6.0"));
  CAboutDlg about;
  EXPECT_TRUE(about.VersionLabel()->text().startsWith(QStringLiteral("Version ")));
  ASSERT_EQ(about.Links().size(), 4);
  for (CWebLink* link : about.Links()) EXPECT_FALSE(link->Target().isEmpty());
}

TEST(ConsoleShellFixAbout, TheCopyrightTextIsShownWhole) {
  CAboutDlg about;
  about.show();
  // The label has its final size only once the box is laid out and shown, and the measurements
  // below use that size.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  QLabel* legal = about.LegalLabel();
  // Measures the text wrapped at the label's real width, with a height of 100000 so that nothing
  // limits it. The result is the height the whole text needs.
  const QRect needed = legal->fontMetrics().boundingRect(QRect(0, 0, legal->contentsRect().width(), 100000),
                                                         Qt::TextWordWrap, legal->text());
  EXPECT_GE(legal->contentsRect().height(), needed.height()) << legal->text().toStdString();
  // Wrapping breaks between words only, so a single word wider than the label would show up here.
  EXPECT_GE(legal->contentsRect().width(), needed.width());
  // Inside the box, above the links.
  EXPECT_TRUE(about.rect().contains(legal->geometry()));
  ASSERT_FALSE(about.Links().isEmpty());
  EXPECT_LE(legal->geometry().bottom(), about.Links().front()->geometry().top());
  EXPECT_EQ(about.width(), 420);
}

TEST(ConnectDialog, AnEmptyServerIsRefusedLocalhostBecomesTheLoopbackAndThePasswordIsCut) {
  // The last server is not in the list of two, so it is added as a third entry and preselected.
  ConnectServerDlg dialog({"srv1", "srv2"}, "srv3", nullptr);
  std::vector<QString> shown;
  // Takes the place of the real message box, which would wait for a click inside accept.
  dialog.SetMessageBox([&](QWidget*, const QString& text, const QString&, MessageIcon, QMessageBox::StandardButtons) {
    shown.push_back(text);
    return int(QMessageBox::Ok);
  });
  EXPECT_EQ(dialog.ServerCombo()->count(), 3);
  EXPECT_EQ(dialog.ServerCombo()->currentText(), QStringLiteral("srv3"));

  // Blanks alone count as no server: the message is shown and the dialog is not accepted.
  dialog.ServerCombo()->setEditText(QStringLiteral("  "));
  dialog.accept();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], ResText(229));
  EXPECT_NE(dialog.result(), QDialog::Accepted);

  // Mixed case on purpose: the name is matched without regard to case before it becomes 127.0.0.1.
  dialog.ServerCombo()->setEditText(QStringLiteral("LocalHost"));
  // Typed as keys, 40 characters of which 32 are kept.
  QTest::keyClicks(dialog.PasswordEdit(), QString(40, QLatin1Char('p')));
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Server(), "127.0.0.1");
  EXPECT_EQ(dialog.Password(), std::string(32, 'p'));
}

}  // namespace
}  // namespace vr::console

namespace vr::console {
namespace {

TEST(GuiHandoff, AWaitingWorkerGetsTheAnswerOrTheDefaultWhenItIsDropped) {
  for (bool answered : {true, false}) {
    auto handoff = std::make_shared<Handoff<int>>();
    // Neither 7 nor the default 0, so a Wait that returned nothing useful would be noticed.
    int got = -1;
    // The worker may reach Wait before or after the answer is given; both orders must end with the
    // same value.
    std::thread worker([&] { got = handoff->Wait(); });
    {
      // Lives only in this block. Leaving it without Give hands over the default, so the worker
      // cannot be left waiting and join returns.
      AnswerOnDrop<int> answer(handoff);
      if (answered) answer.Give(7);
    }  // dropped: the default when nothing was given
    worker.join();
    EXPECT_EQ(got, answered ? 7 : 0);
    // The first answer stays, the default included: in the second round Wait still returns 0 after
    // this call.
    handoff->Give(9);  // later answers change nothing
    EXPECT_EQ(handoff->Wait(), answered ? 7 : 0);
  }
}

// The runner behind Ping: output kept, no shell, a missing program and the
// time limit told apart from an exit status.
TEST(SystemRunnerTest, OutputStatusMissingProgramAndTimeLimit) {
  SystemRunner runner;
  std::string out;
  // With sh -c the argument after the script becomes $0, hence the x in the output. The error
  // stream lands in the same string, and the status is the program's own 3.
  EXPECT_EQ(runner.Run("sh", {"-c", "echo 'a;b' $0; echo err >&2; exit 3", "x"}, &out, 10000, {}), 3);
  EXPECT_EQ(out, "a;b x\nerr\n");
  // No shell is put in between, so the variable, the semicolon and the backticks come out
  // unchanged. The output replaces that of the run before.
  EXPECT_EQ(runner.Run("echo", {"$HOME;", "`id`"}, &out, 10000, {}), 0);  // arguments as they stand
  EXPECT_EQ(out, "$HOME; `id`\n");
  EXPECT_EQ(runner.Run("/nonexistent/vr-no-such-program", {}, &out, 10000, {}), ProcessRunner::kNotStarted);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runner.Run("sleep", {"30"}, &out, 300, {}), ProcessRunner::kTimedOut);
  // Far below the 30 seconds of the sleep, so the runner must have given up at its limit of 300 ms
  // and not waited for the program to end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The output kept is bounded.
  EXPECT_EQ(runner.Run("head", {"-c", "200000", "/dev/zero"}, &out, 10000, {}), 0);
  // Status 0 means head could write all 200000 bytes, so reaching the limit shortens what is kept
  // without making the program fail.
  EXPECT_EQ(out.size(), ProcessRunner::kMaxOutput);
}

}  // namespace
}  // namespace vr::console
