// The E-mail Settings page on screen (offscreen) against a scripted server
// peer: a load fills the fields and the list, clicks switch levels and add
// addresses, Save sends the whole file and keeps Save on when the server
// refuses it, bad fields send nothing, an unreadable file disables the page,
// and Test saves first when asked to.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "common/base/file_util.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "console/settings/CPageEmailSettings.h"
#include "console/app/alerts_tab.h"
#include "console/shell/pages/testing/page_server_fixture.h"
#include "console/shell/ui/testing/console_idle.h"

#include <QLineEdit>
#include <QPushButton>

namespace vr::console {
namespace {

constexpr const char* kTwoAddresses =
    "[Alert]\nFrom\t= desk@x.test\nGreetings\t= Hello\nSMTPServer\t= mail.x.test\nSMTPPort\t= 25\n"
    "Mail0000\t= ops@x.test;0\nMail0001\t= ops@x.test;3\nMail0002\t= ops@x.test;1\n"
    "Mail0003\t= boss@x.test;0\nMail0004\t= boss@x.test;2\n";

class EmailNetMailPageTest : public testing::PageServerFixture {
 protected:
  // The console must run before the tab is made, because the tab is built on env_. The two
  // handlers at the end stand in for the server's side and record what reaches it.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartConsole(173, 0x73));
    view_.reset(MakeAlertsTab(*env_, &frame_));
    ASSERT_TRUE(view_->Create());
    view_->resize(900, 600);
    view_->show();
    ASSERT_TRUE(view_->SetActivePage(1));
    page_ = qobject_cast<CPageEmailSettings*>(view_->PageEmailSettings());
    ASSERT_NE(page_, nullptr);
    RequestWaits waits;
    waits.list_ms = 3000;
    page_->SetWaits(waits);
    // Replaces the modal dialog, which would block the test. Returning true stands for OK, with
    // the address and levels the test set beforehand.
    page_->SetAddDialog([this](QWidget*, QString* address, uint32_t* flags) {
      ++add_dialogs_;
      *address = add_address_;
      *flags = add_flags_;
      return true;
    });
    // 8957: the file the console names is kept, then the result is sent.
    server_->On(proto::kMsgSetAlertMailSettings, [this](const std::vector<uint8_t>& payload) {
      // The payload is a path ended by a zero byte, so the text is cut there.
      const std::string path(payload.begin(), std::find(payload.begin(), payload.end(), uint8_t{0}));
      {
        // The file is read before the result goes out. The page ends its save on that result, so
        // path and text are in place once saveFinished arrives.
        std::lock_guard<std::mutex> lock(mutex_);
        saved_path_ = path;
        saved_text_ = read_text_file(path).value_or("(unreadable)");
      }
      ++saves_;
      // With answers off the request is still accepted below, but no result follows, so the page's
      // save runs into its time limit.
      if (save_result_answers_) {
        (void)server_->SendToConsole(proto::kMsgSetAlertMailSettings,
                                     proto::encode_u32(static_cast<uint32_t>(save_result_.load())));
      }
      return 1;
    });
    // Accepting the request is enough for the page to report a successful test; no further message
    // is sent.
    server_->On(proto::kMsgServerAlertTest, [this](const std::vector<uint8_t>&) {
      ++tests_;
      return 1;
    });
  }
  void TearDown() override {
    // The view goes first, since its pages work on the console that is stopped next.
    view_.reset();
    StopConsole();
  }

  // Sets what the next load will receive without starting one, so a test can trigger the load by
  // another route, such as the refresh command.
  void Serve(const std::string& text) {
    server_->ServeFile(proto::kMsgGetAlertMailSettings, proto::kMsgGetAlertMailSettings, "alerts_email.dat",
                       std::vector<uint8_t>(text.begin(), text.end()), 1);
  }
  bool Load(const std::string& text) {
    Serve(text);
    // The spy is connected before Reload so that the signal cannot be missed. Its first argument
    // tells whether the file was accepted.
    QSignalSpy loaded(page_, &CPageEmailSettings::loadFinished);
    page_->Reload();
    EXPECT_TRUE(loaded.wait(10000));
    return !loaded.isEmpty() && loaded.front().front().toBool();
  }
  bool Save() {
    QSignalSpy saved(page_, &CPageEmailSettings::saveFinished);
    page_->OnSaveChanges();
    // A save refused for a bad field finishes inside OnSaveChanges. wait() needs a further signal,
    // so calling it then would use up the ten seconds and fail.
    if (saved.isEmpty()) {
      EXPECT_TRUE(saved.wait(10000));
    }
    return !saved.isEmpty() && saved.front().front().toBool();
  }
  // A click at `dx` pixels right of a cell's centre.
  void ClickCell(int row, int column, int dx = 0) {
    // Row 0 is the add row and column 0 the address; columns 1 and 3 are critical and information.
    // visualRect gives viewport coordinates, so the click goes to the viewport and not to the list
    // itself.
    QTableView* list = page_->List();
    const QRect cell = list->visualRect(page_->Model()->index(row, column));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(cell.center().x() + dx, cell.center().y()));
  }
  // Recipients() leaves out the add row, so view row 1 is entry 0. The row must be 1 or more.
  uint32_t Flags(int row) const { return page_->Model()->Recipients()[static_cast<size_t>(row - 1)].flags; }
  // Looks for a part of the text in every box recorded so far, so tests clear boxes_.shown before
  // the step they check.
  bool Shown(const std::string& part) const {
    for (const auto& m : boxes_.shown) {
      if (m.text.toStdString().find(part) != std::string::npos) return true;
    }
    return false;
  }
  bool StatusShown(const std::string& text) const {
    return std::find(frame_.calls.begin(), frame_.calls.end(), "status " + text) != frame_.calls.end();
  }

  std::unique_ptr<CTabAlerts> view_;
  CPageEmailSettings* page_ = nullptr;
  std::mutex mutex_;
  std::string saved_path_, saved_text_;
  // Atomic because the test changes and reads these while the server's handlers use them. A result
  // of 1 means saved; the tests use negative ones as refusals.
  std::atomic<int> saves_{0}, tests_{0}, save_result_{1};
  std::atomic<bool> save_result_answers_{true};
  int add_dialogs_ = 0;
  QString add_address_;
  uint32_t add_flags_ = 0;
};

TEST_F(EmailNetMailPageTest, ALoadFillsThePageAndSaveSendsTheEditedSettingsWhole) {
  ASSERT_TRUE(Load(kTwoAddresses));
  EXPECT_EQ(page_->FromEdit()->text(), "desk@x.test");
  EXPECT_EQ(page_->PortEdit()->text(), "25");
  // Five Mail lines give two addresses, plus the add row.
  ASSERT_EQ(page_->Model()->rowCount(), 3);
  EXPECT_EQ(Flags(1), kMailCritical | kMailInformation);
  EXPECT_EQ(Flags(2), kMailWarning);
  EXPECT_FALSE(page_->SaveButton()->isEnabled());
  EXPECT_FALSE(page_->DiscardButton()->isEnabled());
  EXPECT_TRUE(page_->TestButton()->isEnabled());
  EXPECT_TRUE(StatusShown("Done."));

  // A click near a level's centre switches it; one 8 pixels off does not.
  ClickCell(2, 1, 3);
  EXPECT_EQ(Flags(2), kMailCritical | kMailWarning);
  EXPECT_TRUE(page_->SaveButton()->isEnabled());
  ClickCell(2, 3, 8);
  EXPECT_EQ(Flags(2), kMailCritical | kMailWarning);
  // The same click clears a level that is set: critical goes and information stays.
  ClickCell(1, 1);
  EXPECT_EQ(Flags(1), kMailInformation);

  // The add row opens the dialog; an address that is listed takes the levels.
  add_address_ = "ops@x.test";
  add_flags_ = kMailWarning;
  ClickCell(0, 0);
  QTRY_COMPARE(add_dialogs_, 1);
  // The dialog's levels are added to the row's own, and no second row appears for the address.
  EXPECT_EQ(Flags(1), kMailInformation | kMailWarning);
  add_address_ = "new@x.test";
  add_flags_ = kMailCritical;
  ASSERT_TRUE(page_->OnCommand(CPageEmailSettings::kToolAdd));
  ASSERT_EQ(page_->Model()->rowCount(), 4);

  // Delete passes over the add row.
  page_->List()->selectAll();
  // Answering No to the question keeps every row, even with all of them selected.
  boxes_.answer = QMessageBox::No;
  page_->OnDeleteAddress();
  EXPECT_EQ(page_->Model()->rowCount(), 4);
  page_->List()->clearSelection();
  page_->List()->selectRow(2);
  boxes_.answer = QMessageBox::Yes;
  ASSERT_TRUE(page_->OnCommand(CPageEmailSettings::kCmdDeleteAddress));
  ASSERT_EQ(page_->Model()->rowCount(), 3);

  page_->FromEdit()->setText("\"Alert Desk\" <desk@x.test>");
  boxes_.shown.clear();
  ASSERT_TRUE(Save());
  EXPECT_EQ(saves_.load(), 1);
  EXPECT_EQ(saved_path_, ctx_->temp_folder() + "email_settings.tmp");
  // The sender holds quotes, so the whole value gets an outer pair and the inner ones stay as
  // typed. Each address is written with 0 first and then its levels from 3 down, and the Mail
  // numbers run on across addresses.
  EXPECT_EQ(saved_text_,
            "[Alert]\nFrom\t= \"\"Alert Desk\" <desk@x.test>\"\nGreetings\t= Hello\nSMTPServer\t= mail.x.test\n"
            "SMTPPort\t= 25\nMail0000\t= ops@x.test;0\nMail0001\t= ops@x.test;2\nMail0002\t= ops@x.test;1\n"
            "Mail0003\t= new@x.test;0\nMail0004\t= new@x.test;3\n");
  EXPECT_FALSE(page_->SaveButton()->isEnabled());
  EXPECT_FALSE(page_->DiscardButton()->isEnabled());
  EXPECT_TRUE(boxes_.shown.empty()) << boxes_.shown.front().text.toStdString();
}

TEST_F(EmailNetMailPageTest, ARefusedOrUnansweredSaveKeepsSaveOnAndSaysSo) {
  ASSERT_TRUE(Load(kTwoAddresses));
  struct Case {
    const char* what;
    int32_t result;
    bool answers;
    const char* told;
  } const cases[] = {
      {"no Greetings", -4, true, "(result -4)"},
      {"the file could not be fetched", -2, true, "(result -2)"},
      {"no answer", 0, false, "did not answer"},
  };
  RequestWaits waits;
  // Shortens the wait so that the unanswered case ends soon.
  waits.list_ms = 600;
  page_->SetWaits(waits);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.shown.clear();
    save_result_ = c.result;
    save_result_answers_ = c.answers;
    page_->GreetingsEdit()->setText(QString("Hi ") + c.what);
    EXPECT_FALSE(Save());
    EXPECT_TRUE(page_->SaveButton()->isEnabled());
    EXPECT_TRUE(Shown(c.told));
  }
  // The unanswered save counts too, since the handler counts before it decides whether to answer.
  EXPECT_EQ(saves_.load(), 3);
}

TEST_F(EmailNetMailPageTest, FieldsThatCannotBeKeptSendNothing) {
  ASSERT_TRUE(Load(kTwoAddresses));
  // 0 and 65536 lie just outside the accepted ports. The last case has a valid port, so the
  // address is what stops the save.
  struct Case {
    const char* port;
    QString address;
    const char* told;
  } const cases[] = {
      {"", {}, "'SMTP Port'"},
      {"0", {}, "'SMTP Port'"},
      {"65536", {}, "'SMTP Port'"},
      {"2a", {}, "'SMTP Port'"},
      {"25", "a;b@x.test", "'a;b@x.test' holds a ';'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    boxes_.shown.clear();
    page_->PortEdit()->setText(c.port);
    // Goes straight to the model, past the add dialog, so that the check made on saving is the one
    // tested.
    if (!c.address.isEmpty()) (void)page_->Model()->AddAddress(c.address, 0);
    EXPECT_FALSE(Save());
    EXPECT_TRUE(Shown(c.told));
  }
  // The test of the page's settings is refused for the port alone.
  page_->Model()->SetRecipients({{"ops@x.test", kMailCritical}});
  page_->PortEdit()->setText("2a");
  boxes_.shown.clear();
  boxes_.answer = QMessageBox::No;  // test without saving
  page_->OnTestSettings();
  EXPECT_TRUE(Shown("'SMTP Port'"));
  // Nothing reached the server.
  ASSERT_TRUE(testing::WaitConsoleIdle(*ctx_));
  EXPECT_EQ(saves_.load(), 0);
  EXPECT_EQ(tests_.load(), 0);
}

TEST_F(EmailNetMailPageTest, AnUnreadableFileDisablesThePageUntilALoadSucceeds) {
  // A good load first, so that the disabled fields below can be put down to the failed one.
  ASSERT_TRUE(Load(kTwoAddresses));
  EXPECT_TRUE(page_->FromEdit()->isEnabled());
  EXPECT_FALSE(Load("this is no settings file\n"));
  EXPECT_FALSE(page_->FromEdit()->isEnabled());
  EXPECT_FALSE(page_->List()->isEnabled());
  EXPECT_FALSE(page_->SaveButton()->isEnabled());
  EXPECT_FALSE(page_->TestButton()->isEnabled());
  EXPECT_TRUE(StatusShown("Failed to load email settings. Press F5 to retry."));
  // The commands do nothing on the disabled page.
  (void)page_->OnCommand(CPageEmailSettings::kCmdAddAddress);
  EXPECT_EQ(add_dialogs_, 0);
  // F5 (the frame's refresh of this page) loads again.
  Serve(kTwoAddresses);
  QSignalSpy loaded(page_, &CPageEmailSettings::loadFinished);
  ASSERT_TRUE(page_->OnCommand(CPageEmailSettings::kToolRefresh));
  ASSERT_TRUE(loaded.wait(10000));
  EXPECT_TRUE(page_->FromEdit()->isEnabled());
}

TEST_F(EmailNetMailPageTest, TestWithUnsavedChangesSavesFirstOnYesAndStopsOnCancel) {
  ASSERT_TRUE(Load(kTwoAddresses));
  page_->ServerEdit()->setText("smtp.x.test");
  // setText does not emit textEdited, which Qt keeps for typing, so the test emits it to pass for
  // a user's edit.
  page_->ServerEdit()->textEdited("smtp.x.test");
  ASSERT_TRUE(page_->SaveButton()->isEnabled());
  boxes_.answer = QMessageBox::Cancel;
  page_->OnTestSettings();
  // Lets pending work end first; otherwise the zero counts could just mean that a request was
  // still on its way.
  ASSERT_TRUE(testing::WaitConsoleIdle(*ctx_));
  EXPECT_EQ(saves_.load(), 0);
  EXPECT_EQ(tests_.load(), 0);

  boxes_.answer = QMessageBox::Yes;
  boxes_.shown.clear();
  // testFinished comes last on this path: the save is sent, its result arrives, and then the test
  // request goes out.
  QSignalSpy tested(page_, &CPageEmailSettings::testFinished);
  page_->OnTestSettings();
  ASSERT_TRUE(tested.wait(10000));
  EXPECT_TRUE(tested.front().front().toBool());
  EXPECT_EQ(saves_.load(), 1);
  EXPECT_EQ(tests_.load(), 1);
  EXPECT_NE(saved_text_.find("SMTPServer\t= smtp.x.test"), std::string::npos);
  EXPECT_TRUE(Shown("Three alerts should have been generated"));

  // A refused save tests nothing.
  save_result_ = -1;
  page_->ServerEdit()->setText("other.x.test");
  page_->ServerEdit()->textEdited("other.x.test");
  // This path ends with the save, so the test waits for saveFinished. The idle wait after it gives
  // a wrongly started test time to reach the server and be counted.
  QSignalSpy saved(page_, &CPageEmailSettings::saveFinished);
  page_->OnTestSettings();
  ASSERT_TRUE(saved.wait(10000));
  ASSERT_TRUE(testing::WaitConsoleIdle(*ctx_));
  EXPECT_EQ(tests_.load(), 1);
}

}  // namespace
}  // namespace vr::console
