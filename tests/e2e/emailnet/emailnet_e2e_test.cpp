// The E-mail Settings page end to end on 127.175.x: vrserver with the file
// serving of its folder, a real mail server (aiosmtpd writing each mail it
// accepts to a Maildir, started and stopped by the test), two agents of the
// server, and the console in this process offscreen with its frame and the
// page as vrconsole wires them; the console's machine's agent serves the
// console's folder to the server.
//
// The Clients page lists the three agents' machines once the console logged
// in. The page loads the server's settings; one address for Critical saved
// through the page becomes Mail0000 and Mail0001 of [Alert] in vrserver.ini,
// and Test Settings then brings exactly one mail (the critical test alert).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "console/settings/CPageEmailSettings.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "tests/e2e/harness/clients_frame_scenario.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using console::CPageEmailSettings;

const LoopbackBlock kNet{175, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgents[] = {kNet.host(3), kNet.host(4)};
const uint32_t kSink = kNet.host(250);
constexpr uint32_t kSinkPort = 2531;

class EmailNetMailE2E : public ClientsFrameScenario {
 protected:
  // The console's folder lies in what its machine's agent serves to the server.
  EmailNetMailE2E()
      : ClientsFrameScenario("vr_e2e_emailnet", kServer, kConsole, ConsoleMachine::Folder::kInAgentHome) {}

  CPageEmailSettings* page() const { return shown_page<CPageEmailSettings>(1); }
  size_t mails() const {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(maildir_ + "/new", ec)) n += e.is_regular_file(ec) ? 1 : 0;
    return n;
  }

  std::string maildir_ = tmp_.sub("Maildir");
};

TEST_F(EmailNetMailE2E, ARecipientSavedThroughThePageGetsTheCriticalTestAlert) {
  if (!fs::exists("/usr/bin/python3") ||
      run_tool("/usr/bin/python3", {"-c", "import aiosmtpd"}, {}).exit_code != 0) {
    GTEST_SKIP() << "python3-aiosmtpd is not installed";
  }
  // The mail server.
  auto sink = Process::start({"/usr/bin/python3",
                              {"-m", "aiosmtpd", "-n", "-l", addr_text(kSink) + ":" + std::to_string(kSinkPort), "-c",
                               "aiosmtpd.handlers.Mailbox", maildir_},
                              {},
                              tmp_.path(),
                              tmp_.sub("aiosmtpd.out")});
  ASSERT_TRUE(sink);
  ASSERT_TRUE(wait_for_port(kSink, kSinkPort, Ms(15000))) << sink->output();

  // The server, mailing through it, with no recipient yet.
  fs::create_directories(server_home_);
  ASSERT_TRUE(write_file_atomic(server_home_ + "/vrserver.ini",
                                std::string_view("[General]\nSelfCheck = 0\n\n[Alert]\nFrom = desk@example.test\n"
                                                 "Greetings = \"Mail of the alert desk\"\nSMTPServer = " +
                                                 addr_text(kSink) + "\nSMTPPort = " + std::to_string(kSinkPort) +
                                                 "\n")));
  const ServerMachine server = start_server_machine(tmp_, server_home_, kServer, kConsole);
  ASSERT_TRUE(server.ok()) << (server.server ? server.server->output() : "");

  // The agents, registered; the console, its Clients page listing their
  // machines.
  ASSERT_TRUE(StartRegisteredAgents(kAgents, Ms(30000))) << read_text(server_home_ + "/vrserver.log");
  ASSERT_TRUE(LogIn());
  OpenClientsAndAlertsFrame(answering(QMessageBox::Yes), QSize(1100, 700));
  std::vector<std::string> listed;
  ASSERT_TRUE(ClientsPageLists(agent_names_, Ms(30000), &listed)) << ::testing::PrintToString(listed);
  frame_->ShowPane(console::Pane::kEmailSettings);
  ASSERT_NE(page(), nullptr);

  // The server's settings on the page.
  {
    QSignalSpy loaded(page(), &CPageEmailSettings::loadFinished);
    ASSERT_TRUE(frame_->OnCommand(1990));
    ASSERT_TRUE(loaded.wait(30000));
    ASSERT_TRUE(loaded.front().front().toBool()) << read_text(server_home_ + "/vrserver.log");
  }
  EXPECT_EQ(page()->ServerEdit()->text().toStdString(), addr_text(kSink));
  EXPECT_EQ(page()->Model()->rowCount(), 1);

  // One address for Critical, saved.
  page()->SetAddDialog([](QWidget*, QString* address, uint32_t* flags) {
    *address = QStringLiteral("ops@example.test");
    *flags = console::kMailCritical;
    return true;
  });
  page()->OnAddAddress();
  {
    QSignalSpy saved(page(), &CPageEmailSettings::saveFinished);
    page()->OnSaveChanges();
    ASSERT_TRUE(saved.wait(30000));
    ASSERT_TRUE(saved.front().front().toBool()) << read_text(server_home_ + "/vrserver.log");
  }
  const std::string ini = read_text(server_home_ + "/vrserver.ini");
  EXPECT_NE(ini.find("Mail0000\t= ops@example.test;0\nMail0001\t= ops@example.test;3\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("Mail0002"), std::string::npos) << ini;

  // The test: three alerts, one of them critical, so one mail.
  {
    QSignalSpy tested(page(), &CPageEmailSettings::testFinished);
    page()->OnTestSettings();
    ASSERT_TRUE(tested.wait(30000));
    ASSERT_TRUE(tested.front().front().toBool());
  }
  ASSERT_TRUE(wait_until([&] { return mails() >= 1; }, Ms(30000))) << read_text(server_home_ + "/vrserver.log");
  // The other two levels have no recipient: nothing more comes.
  EXPECT_FALSE(wait_until([&] { return mails() > 1; }, Ms(3000)));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(maildir_ + "/new", ec)) {
    const std::string mail = read_text(e.path().string());
    EXPECT_NE(mail.find("Critical : "), std::string::npos) << mail;
    EXPECT_NE(mail.find("ops@example.test"), std::string::npos) << mail;
  }
  (void)sink->stop(Ms(5000));  // stopped by its pid
}

}  // namespace
}  // namespace vr::e2e
