// Alert mail end to end on 127.119.x: vrserver, a real mail server (aiosmtpd
// writing each mail it accepts to a Maildir), a console played by vrpeer and,
// where a scenario needs them, agents on their simulated machines.
//
//  - The server's test alerts (8958) with one rule per level: three mails with
//    their subjects, envelope, headers and text.
//  - Two identical rules for level 3: the critical test alert is mailed twice,
//    the others not at all.
//  - A product alert raised on an agent's machine whose text holds the lines "."
//    and "QUIT" arrives intact.
//  - A mail server named by a host name: the server runs in user and mount
//    namespaces with a hosts file of the test over /etc/hosts (skipped where
//    namespaces are not permitted).
//  - 8947 then 8957 through the console, whose machine's agent serves the new
//    file: the settings file holds the rules up to the first gap; a file without
//    a port changes nothing; the new [Alert] replaces the old one whole, other
//    sections stay, and the next test alerts go by the new rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_util.h"
#include "common/packed/packed_file.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

const LoopbackBlock kNet{119, static_cast<uint8_t>(1 + ::getpid() % 250)};
// Addresses above 239 of the block: the unit tests of the block stay below.
const uint32_t kServer = kNet.host(241);
const uint32_t kAgent = kNet.host(242);
const uint32_t kConsole = kNet.host(243);
const uint32_t kSink = kNet.host(250);
constexpr uint32_t kSinkPort = 2527;

class AlertMailE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    home_ = tmp_.sub("server");
    fs::create_directories(home_);
  }

  void start_sink() {
    maildir_ = tmp_.sub("Maildir");
    const std::string listen = addr_text(kSink) + ":" + std::to_string(kSinkPort);
    sink_ = Process::start({"/usr/bin/python3",
                            {"-m", "aiosmtpd", "-n", "-l", listen, "-c", "aiosmtpd.handlers.Mailbox", maildir_},
                            {},
                            tmp_.path(),
                            tmp_.sub("aiosmtpd.out")});
    ASSERT_TRUE(sink_);
    ASSERT_TRUE(wait_for_port(kSink, kSinkPort, Ms(15000))) << sink_->output();
  }

  // vrserver.ini before the first start: the mail settings and `rules`.
  void write_settings(const std::string& server_name, const std::string& rules, const std::string& more = "") {
    ASSERT_TRUE(write_file_atomic(home_ + "/vrserver.ini",
                                  "[General]\nSelfCheck = 0\n\n[Alert]\nSMTPServer = " + server_name +
                                      "\nSMTPPort = " + std::to_string(kSinkPort) +
                                      "\nGreetings = \"Mail of the alert desk\"\n"
                                      "From = \"\"Alert Desk\" <desk@example.test>\"\n" +
                                      rules + more));
  }

  void start_server(std::vector<std::string> wrap = {}) {
    std::string exe = bin_path("vrserver");
    std::vector<std::string> args = {"debug"};
    if (!wrap.empty()) {
      args = wrap;
      args.erase(args.begin());
      args.push_back(exe);
      args.push_back("debug");
      exe = wrap.front();
    }
    Env env = machine_env(tmp_, kServer);
    env["VR_HOME"] = home_;
    env["VR_SYSTEMCTL"] = "";
    fs::create_directories(env["VR_MACHINE_ROOT"]);
    server_ = Process::start({exe, args, env, tmp_.path(), tmp_.sub("vrserver.out")});
    ASSERT_TRUE(server_);
    ASSERT_TRUE(wait_for_text(home_ + "/vrserver.log", "server started", Ms(20000)))
        << read_text(home_ + "/vrserver.log") << server_->output();
  }

  void start_console() {
    console_ = start_on_machine(tmp_, "vrpeer", {"listen", "8300"}, kConsole);
    ASSERT_TRUE(console_);
    ASSERT_TRUE(wait_for_port(kConsole, real_port(8300), Ms(10000)));
    ASSERT_EQ(to_server(8100, {console_login_item()}), "1");
  }

  std::string to_server(uint32_t id, const std::vector<std::string>& items) {
    return vrpeer_send(kServer, 8200, id, items, machine_env(tmp_, kConsole));
  }

  // The mails in the Maildir once there are `count` (and no more came for a
  // moment), each as aiosmtpd stored it.
  std::vector<std::string> mails(size_t count) {
    std::vector<std::string> out;
    auto collect = [&] {
      out.clear();
      std::error_code ec;
      for (const auto& f : fs::directory_iterator(maildir_ + "/new", ec)) out.push_back(read_text(f.path().string()));
      return out.size();
    };
    EXPECT_TRUE(wait_until([&] { return collect() >= count; }, Ms(30000)))
        << read_text(home_ + "/vrserver.log") << sink_->output();
    std::this_thread::sleep_for(Ms(500));
    collect();
    return out;
  }

  // A header of the stored mail (aiosmtpd adds X-Peer, X-MailFrom and X-RcptTo).
  static std::string header(const std::string& mail, const std::string& name) {
    const std::string head = "\n" + mail.substr(0, mail.find("\n\n"));
    const size_t at = head.find("\n" + name + ": ");
    if (at == std::string::npos) return "";
    const size_t start = at + name.size() + 3;
    return head.substr(start, head.find('\n', start) - start);
  }
  static std::string body(const std::string& mail) {
    const size_t at = mail.find("\n\n");
    return at == std::string::npos ? "" : mail.substr(at + 2);
  }

  TempDir tmp_{"vr_e2e_mail"};
  std::string home_, maildir_;
  std::unique_ptr<Process> sink_, server_, console_;
};

TEST_F(AlertMailE2E, TestAlertsAreMailedByTheRuleOfTheirLevel) {
  ASSERT_NO_FATAL_FAILURE(start_sink());
  ASSERT_NO_FATAL_FAILURE(write_settings(addr_text(kSink), "Mail0000 = info@example.test;1\n"
                                                           "Mail0001 = warn@example.test;2\n"
                                                           "Mail0002 = crit@example.test;3\n"));
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start_console());
  ASSERT_EQ(to_server(8958, {}), "1");
  const auto got = mails(3);
  ASSERT_EQ(got.size(), 3u);
  const struct {
    const char* rcpt;
    const char* subject;
    const char* level;
    const char* line;
  } expected[] = {
      {"info@example.test", "Information : Testing alerts email settings.", "1", "Test: Information Alert."},
      {"warn@example.test", "Warning : Testing alerts email settings.", "2", "Test: Warning Alert."},
      {"crit@example.test", "Critical : Testing alerts email settings.", "3", "Test: Critical Alert."},
  };
  for (const auto& e : expected) {
    const auto it = std::find_if(got.begin(), got.end(), [&](const std::string& m) { return header(m, "X-RcptTo") == e.rcpt; });
    ASSERT_NE(it, got.end()) << e.rcpt;
    const std::string& m = *it;
    EXPECT_EQ(header(m, "X-MailFrom"), "desk@example.test");
    EXPECT_EQ(header(m, "X-Peer").rfind("('" + addr_text(kServer) + "'", 0), 0u) << m;
    EXPECT_EQ(header(m, "From"), "\"Alert Desk\" <desk@example.test>");
    EXPECT_EQ(header(m, "To"), e.rcpt);
    EXPECT_EQ(header(m, "Subject"), e.subject);
    EXPECT_EQ(header(m, "MIME-Version"), "1.0");
    EXPECT_EQ(header(m, "Content-Transfer-Encoding"), "8bit");
    EXPECT_FALSE(header(m, "Date").empty());
    const std::string text = body(m);
    const std::string head = "Mail of the alert desk\nProduct = Vestrel Duridovada Server\nAlert Level = " +
                             std::string(e.level) + "\nMachine name = Vestrel Duridovada Server(127.0.0.1)\nDate =  ";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_NE(text.find("\n---------------------------------\n\n" + std::string(e.line)), std::string::npos) << text;
  }
}

TEST_F(AlertMailE2E, TwoIdenticalRulesForCriticalMailTheCriticalAlertTwice) {
  ASSERT_NO_FATAL_FAILURE(start_sink());
  ASSERT_NO_FATAL_FAILURE(write_settings(addr_text(kSink), "Mail0000 = crit@example.test;3\n"
                                                           "Mail0001 = crit@example.test;3\n"
                                                           "Mail0002 = no-level@example.test\n"));
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start_console());
  ASSERT_EQ(to_server(8958, {}), "1");
  // All three test alerts are stored before their mails are counted.
  ASSERT_TRUE(wait_until([&] { return fs::exists(home_ + "/Alerts/00000002.alert"); }, Ms(20000)));
  const auto got = mails(2);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& m : got) {
    EXPECT_EQ(header(m, "X-RcptTo"), "crit@example.test");
    EXPECT_EQ(header(m, "Subject"), "Critical : Testing alerts email settings.");
  }
}

TEST_F(AlertMailE2E, AProductAlertWithSmtpLinesInItsTextArrivesIntact) {
  ASSERT_NO_FATAL_FAILURE(start_sink());
  ASSERT_NO_FATAL_FAILURE(write_settings(addr_text(kSink), "Mail0000 = crit@example.test;3\n"));
  ASSERT_NO_FATAL_FAILURE(start_server());
  auto agent = start_agent_machine(tmp_, kAgent, kServer, "MAIL-PC");
  ASSERT_TRUE(agent);
  ASSERT_TRUE(wait_until([&] { return agent_stored_id(agent_home_of(tmp_, kAgent)) != 0; }, Ms(20000)));
  const ToolResult raised =
      run_tool(bin_path("vrproduct-sim"),
               {"alert", "--root", machine_env(tmp_, kAgent)["VR_MACHINE_ROOT"], "--level", "critical", "--subject",
                "Virus found", "--line", "c:/eicar.com", "--line", ".", "--line", "QUIT", "--line", "deleted"},
               machine_env(tmp_, kAgent));
  ASSERT_EQ(raised.exit_code, 0) << raised.output;
  const auto got = mails(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(header(got[0], "Subject"), "Critical : Virus found");
  const std::string text = body(got[0]);
  EXPECT_NE(text.find("Machine name = MAIL-PC" + addr_text(kAgent) + "(" + addr_text(kAgent) + ")\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("---------------------------------\n\nc:/eicar.com\n.\nQUIT\ndeleted"), std::string::npos) << text;
}

TEST_F(AlertMailE2E, AMailServerNamedByAHostNameIsLookedUp) {
  if (run_tool("/usr/bin/unshare", {"-Urm", "true"}).exit_code != 0) {
    GTEST_SKIP() << "user and mount namespaces are not permitted here: the look-up of this scenario "
                    "needs a hosts file of its own";
  }
  ASSERT_NO_FATAL_FAILURE(start_sink());
  const std::string hosts = tmp_.sub("hosts");
  ASSERT_TRUE(write_file_atomic(hosts, "127.0.0.1 localhost\n" + addr_text(kSink) + " mailsink.example.test\n"));
  ASSERT_NO_FATAL_FAILURE(write_settings("mailsink.example.test", "Mail0000 = warn@example.test;2\n"));
  ASSERT_NO_FATAL_FAILURE(start_server(
      {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"", hosts}));
  ASSERT_NO_FATAL_FAILURE(start_console());
  ASSERT_EQ(to_server(8958, {}), "1");
  const auto got = mails(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(header(got[0], "Subject"), "Warning : Testing alerts email settings.");
}

TEST_F(AlertMailE2E, SettingsRoundTripThroughTheConsole) {
  ASSERT_NO_FATAL_FAILURE(start_sink());
  ASSERT_NO_FATAL_FAILURE(write_settings("mail.example.test", "Mail0000 = one@example.test;1\n"
                                                              "Mail0001 = two@example.test;3\n"
                                                              "Mail0003 = after-the-gap@example.test;2\n"
                                                              "MaxDisplay = 500\n",
                                         "\n[RspCleaner]\nDays = 9\n"));
  ASSERT_NO_FATAL_FAILURE(start_server());
  // The console's machine: its agent serves the console's files to the server.
  auto console_agent = start_agent_machine(tmp_, kConsole, kServer, "CONSOLE-PC");
  ASSERT_TRUE(console_agent);
  ASSERT_NO_FATAL_FAILURE(start_console());

  // 8947: the settings as the console reads them.
  ASSERT_EQ(to_server(8947, {}), "1");
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console_->output(), 8947).empty(); }, Ms(15000)))
      << read_text(home_ + "/vrserver.log");
  const std::string packed = peer_message_text(console_->output(), 8947);
  const std::string unpacked = tmp_.sub("unpacked");
  fs::create_directories(unpacked);
  ASSERT_EQ(PackageExtract(packed, unpacked), 1) << packed;
  EXPECT_EQ(read_text(unpacked + "/alerts_email.dat"),
            "[Alert]\nFrom\t= \"\"Alert Desk\" <desk@example.test>\"\nGreetings\t= \"Mail of the alert desk\"\n"
            "SMTPServer\t= mail.example.test\nSMTPPort\t= " + std::to_string(kSinkPort) +
                "\nMail0000\t= one@example.test;1\nMail0001\t= two@example.test;3\n");

  // 8957 with a file that lacks the port: -6, and vrserver.ini stays as it was.
  const std::string before = read_text(home_ + "/vrserver.ini");
  const std::string broken = agent_home_of(tmp_, kConsole) + "/broken_email.dat";
  ASSERT_TRUE(write_file_atomic(broken, "[Alert]\nFrom\t= a@example.test\nGreetings\t= g\nSMTPServer\t= s\n"
                                        "Mail0000\t= lost@example.test;1\n"));
  ASSERT_EQ(to_server(8957, {"strz:" + broken}), "1");
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console_->output(), 8957).empty(); }, Ms(20000)))
      << read_text(home_ + "/vrserver.log");
  EXPECT_EQ(to_hex(peer_messages(console_->output(), 8957).front().data(), 4), le32_hex(static_cast<uint32_t>(-6)));
  EXPECT_EQ(read_text(home_ + "/vrserver.ini"), before);

  // 8957: the console's new settings, from its machine.
  const std::string mine = agent_home_of(tmp_, kConsole) + "/alerts_email.dat";
  ASSERT_TRUE(write_file_atomic(mine, "[Alert]\nFrom\t= console@example.test\nGreetings\t= \"New greetings\"\n"
                                      "SMTPServer\t= " + addr_text(kSink) + "\nSMTPPort\t= " +
                                          std::to_string(kSinkPort) + "\nMail0000\t= new@example.test;2\n"));
  ASSERT_EQ(to_server(8957, {"strz:" + mine}), "1");
  ASSERT_TRUE(wait_until([&] { return peer_messages(console_->output(), 8957).size() == 2; }, Ms(20000)))
      << read_text(home_ + "/vrserver.log");
  EXPECT_EQ(to_hex(peer_messages(console_->output(), 8957).back().data(), 4), le32_hex(1))
      << read_text(home_ + "/vrserver.log");
  const std::string ini = read_text(home_ + "/vrserver.ini");
  EXPECT_NE(ini.find("[Alert]\nFrom\t= console@example.test\nGreetings\t= \"New greetings\"\nSMTPServer\t= " +
                     addr_text(kSink) + "\nSMTPPort\t= " + std::to_string(kSinkPort) +
                     "\nMail0000\t= new@example.test;2\n"),
            std::string::npos)
      << ini;
  // The keys of [Alert] the console does not set stay.
  EXPECT_NE(ini.find("\nMaxDisplay = 500\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("after-the-gap"), std::string::npos) << ini;
  EXPECT_NE(ini.find("[RspCleaner]\nDays = 9\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("[General]\nSelfCheck = 0\n"), std::string::npos) << ini;

  // The reloaded rule mails the warning test alert only.
  ASSERT_EQ(to_server(8958, {}), "1");
  const auto got = mails(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(header(got[0], "X-RcptTo"), "new@example.test");
  EXPECT_EQ(header(got[0], "X-MailFrom"), "console@example.test");
  EXPECT_EQ(body(got[0]).rfind("New greetings\n", 0), 0u) << got[0];

  // A path that names no file is refused at once.
  EXPECT_EQ(to_server(8957, {"strz:../"}), "-1");
}

}  // namespace
}  // namespace vr::e2e
