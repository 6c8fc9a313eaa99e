// The connect sequence against a scripted server (8100, 8110, 8103, 8924 and
// the group list after the login), with the connect dialog's answers scripted
// in the recording ConsoleUi and the local agent's vragent.ini on a simulated
// machine root.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/crypto/des_cbc.h"
#include "common/ini/agent_ini.h"
#include "common/registry/registry.h"
#include "console/shell/core/connect_sequence.h"
#include "console/shell/core/local_agent.h"
#include "console/shell/core/testing/scripted_server_fixture.h"

namespace {

using namespace vr;
using namespace vr::console;
using vr::console::testing::answer;
using vr::console::testing::group;
using vr::console::testing::ScriptedServerFixture;
using vr::console::testing::Script;
using vr::console::testing::silent;

// Starts each test logged off, with an empty console ini and a local agent's ini on a simulated
// machine. The group list and the logoff are scripted here, so a test that logs in has to script
// just the login status and the dialog's choices.
class ConnectSequenceTest : public ScriptedServerFixture {
 protected:
  void SetUp() override {
    ScriptedServerFixture::SetUp();
    // The base set-up runs first because it provides the context. The login state is then cleared,
    // so that whatever server a test finds recorded was put there by its own steps.
    ctx_->connection = kNotConnected;
    ctx_->server_ipv4 = 0;
    ctx_->ini = IniTreeDb::FromText(ctx_->ini_path(), "");
    // The console machine's registry names its common files folder; the local
    // agent's ini lies below it.
    ASSERT_EQ(RegistryStore(root_).set_string("Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir",
                                              dir_.path() + "/common"),
              RegStatus::kOk);
    // The path is derived from the registry value written just above, so it can be asked for only
    // after that.
    agent_ini_ = LocalAgentIniPath(root_);
    ASSERT_EQ(agent_ini_, dir_.path() + "/common/Norvane/Vestrel Local Manager/vragent.ini");
    std::filesystem::create_directories(std::filesystem::path(agent_ini_).parent_path());
    // The agent's own ID is there so that tests can tell whether writing GuiServer leaves the
    // other keys alone.
    ASSERT_TRUE(write_file_atomic(agent_ini_, std::string_view("[LocalData]\nID\t= 0000ABCD\n")));
    script(proto::kMsgGetGroups, answer(serve_file("g.xtmp", "groups.dat", groups_file({group(5, "Servers")}))));
    script(proto::kMsgConsoleLogoff, silent());
  }

  // A caller chooses the suspend timing, but its request waits are replaced by the short ones in
  // any case. The returned sequence refers to the fixture, so it must not outlive the test.
  std::unique_ptr<ConnectSequence> sequence(ConnectWaits waits = {}) {
    waits.requests = short_waits();
    auto s = std::make_unique<ConnectSequence>(*ctx_, ui_, root_, clock_, waits);
    // Every name reaches the scripted server.
    s->resolve = [this](const std::string&) { return server_addr_; };
    return s;
  }
  std::optional<int32_t> gui_server() const {
    // Uses the ini's own lock file, as the agent does, so a read does not fall into the middle of
    // a write. No value comes back when the key is missing.
    return AgentIni(agent_ini_, agent_ini_ + ".lock").read_int("ConnectInfo", "GuiServer");
  }
  std::vector<std::string> server_list() const { return ReadServerList(*ctx_->ini); }
  bool ui_has(const std::string& line) const {
    for (const auto& l : ui_.lines()) {
      // Compares the whole line, so a caller has to spell out every field. Tests that know just
      // the beginning of a line search the list themselves.
      if (l == line) return true;
    }
    return false;
  }

  // Lies inside the temporary folder of the base class, which is constructed before this
  // initialiser runs.
  std::string root_ = dir_.path() + "/machine";
  std::string agent_ini_;
  // This is the real clock, so suspended time really passes. The suspend tests therefore set waits
  // of a few milliseconds.
  SystemClock clock_;
};

TEST(ConnectStatus, EachLoginStatusHasItsText) {
  // A text number of 0 means that there is nothing to tell the user. Several statuses share the
  // "no answer" outcome, among them 9093, which lies between two statuses with texts of their own.
  const struct {
    int32_t status;
    LoginOutcome outcome;
    uint32_t text;
  } cases[] = {
      {1, LoginOutcome::kConnected, 0},         {9092, LoginOutcome::kWrongPassword, 263},
      {9094, LoginOutcome::kNoAgent, 264},      {9095, LoginOutcome::kAnotherConsole, 266},
      {-5, LoginOutcome::kTimedOut, 267},       {-8, LoginOutcome::kNoAnswer, 269},
      {-1, LoginOutcome::kNoAnswer, 269},       {9093, LoginOutcome::kNoAnswer, 269},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyLoginStatus(c.status), c.outcome) << c.status;
    EXPECT_EQ(LoginOutcomeText(ClassifyLoginStatus(c.status)), c.text) << c.status;
  }
}

TEST(ServerList, LocalhostIsTheLoopbackAddressAndEachServerIsKeptOnceInTheOrderOfFirstUse) {
  EXPECT_EQ(NormaliseServerName("LOCALHOST"), "127.0.0.1");
  EXPECT_EQ(NormaliseServerName("localHost"), "127.0.0.1");
  EXPECT_EQ(NormaliseServerName("server1"), "server1");
  // Entries are keyed by four-digit numbers counted from 0000, so the third server goes under
  // 0002.
  auto ini = IniTreeDb::FromText("/nonexistent/vrconsole.ini", "[ServerList]\n0000\t= alpha\n0001\t= 10.0.0.2\n");
  // The stored spelling wins: the list keeps "alpha" although "ALPHA" was used last.
  ASSERT_TRUE(RememberServer(*ini, "ALPHA"));       // known, any case
  ASSERT_TRUE(RememberServer(*ini, "10.0.0.2"));    // known
  ASSERT_TRUE(RememberServer(*ini, "127.0.0.1"));   // new: the next number
  EXPECT_EQ(ReadServerList(*ini), (std::vector<std::string>{"alpha", "10.0.0.2", "127.0.0.1"}));
  std::string third;
  ASSERT_EQ(ini->GetValue("ServerList", "0002", third), 1);
  EXPECT_EQ(third, "127.0.0.1");
  // The list ends at the first missing number.
  auto gap = IniTreeDb::FromText("/nonexistent/vrconsole.ini", "[ServerList]\n0000\t= a\n0002\t= c\n");
  // The entry under 0002 is present but not read, because 0001 is missing.
  EXPECT_EQ(ReadServerList(*gap), std::vector<std::string>{"a"});
  // Names: dotted addresses, "localhost" through the look-up, nothing for garbage.
  EXPECT_EQ(ResolveServerAddress("192.168.0.1"), 0xC0A80001u);
  EXPECT_EQ(ResolveServerAddress("localhost"), 0x7F000001u);
  EXPECT_EQ(ResolveServerAddress(""), 0u);
  // An address of 0 stands for "not found". Names below "invalid" are reserved and do not resolve,
  // so the result does not depend on the network.
  EXPECT_EQ(ResolveServerAddress("no such host.invalid"), 0u);
}

TEST_F(ConnectSequenceTest, LoginRecordsTheServerEmptiesTempFetchesGroupsAndLogoffUndoesIt) {
  script(proto::kMsgConsoleLogin, silent(1));
  // A leftover from an earlier session, which the login is expected to clear away.
  ASSERT_TRUE(write_file_atomic(ctx_->temp_folder() + "old.xtmp", std::string_view("stale")));
  // One choice is scripted; when the choices are used up, the dialog answers Cancel. The
  // upper-case name shows that it is normalised before it is stored.
  ui_.server_choices = {{true, "LOCALHOST", "secret"}};
  auto seq = sequence();
  seq->ConnectToServer();

  ASSERT_EQ(ctx_->connection.load(), kConnected);
  EXPECT_EQ(ctx_->server_name(), "127.0.0.1");
  EXPECT_EQ(ctx_->server_ipv4.load(), server_addr_);
  // The login carried the password's block.
  const auto block = crypto::EncryptPassword("secret");
  // Works as a comparison because encrypting the same password twice gives the same block.
  EXPECT_EQ(last_payload(proto::kMsgConsoleLogin), std::vector<uint8_t>(block.begin(), block.end()));
  EXPECT_FALSE(std::filesystem::exists(ctx_->temp_folder() + "old.xtmp"));
  ASSERT_EQ(ctx_->tables.snapshot().groups.size(), 1u);
  EXPECT_EQ(ctx_->tables.snapshot().groups[0].name, "Servers");
  EXPECT_EQ(server_list(), std::vector<std::string>{"127.0.0.1"});
  std::string last;
  ASSERT_EQ(ctx_->ini->GetValue("ConnectInfo", "Server", last), 1);
  EXPECT_EQ(last, "127.0.0.1");
  EXPECT_EQ(gui_server(), std::optional<int32_t>(static_cast<int32_t>(server_addr_)));
  EXPECT_EQ(AgentIni(agent_ini_, agent_ini_ + ".lock").read_text("LocalData", "ID"),
            std::optional<std::string>("0000ABCD"));
  EXPECT_TRUE(ui_has("wait|Connecting to Vestrel Duridovada Server..."));
  EXPECT_TRUE(ui_has("wait|Requesting groups list from the server..."));
  EXPECT_TRUE(ui_has("connected|127.0.0.1"));
  EXPECT_NE(log_text().find("Connected to SERVER [127.0.0.1]."), std::string::npos) << log_text();

  // No at the logoff question keeps the connection (and clears the closing flag).
  ui_.yes_no_answer = false;
  // Set by hand to show that answering No clears it again, as it would after the user tried to
  // close the window.
  ctx_->closing.set(true);
  seq->ConnectToServer();
  EXPECT_EQ(ctx_->connection.load(), kConnected);
  EXPECT_FALSE(ctx_->closing.load());
  EXPECT_TRUE(ui_has("yes-no|Do you really want to disconnect from [127.0.0.1] server?|Disconnecting..."));
  // Answering No must not send anything to the server.
  EXPECT_EQ(count(proto::kMsgConsoleLogoff), 0);

  // Yes: 8110, GuiServer 0, lists emptied, then the dialog again; Cancel closes.
  ui_.yes_no_answer = true;
  // Earlier lines are dropped, so the lines checked below come from the logoff and the dialog
  // after it.
  ui_.clear();
  // No choice is left for the dialog that follows the logoff, so it is cancelled and the console
  // closes.
  seq->ConnectToServer();
  EXPECT_EQ(ctx_->connection.load(), kNotConnected);
  EXPECT_EQ(count(proto::kMsgConsoleLogoff), 1);
  EXPECT_EQ(gui_server(), std::optional<int32_t>(0));
  EXPECT_TRUE(ctx_->tables.snapshot().groups.empty());
  EXPECT_EQ(ctx_->server_name(), "");
  EXPECT_TRUE(ui_has("wait|Disconnecting from Vestrel Duridovada Server..."));
  // The server's name is already empty in the context, yet the dialog still offers the server, as
  // the console's ini remembers it.
  EXPECT_TRUE(ui_has("ask-server|127.0.0.1|127.0.0.1"));
  EXPECT_TRUE(ui_has("close"));
  const std::string log = log_text();
  EXPECT_NE(log.find("Disconnected from server [127.0.0.1]."), std::string::npos);
  // The line has 58 dashes on either side, with a space before the words and none after the
  // bracket.
  EXPECT_NE(log.find(std::string(58, '-') + " End Session [127.0.0.1]" + std::string(58, '-')), std::string::npos);
  EXPECT_NE(log.find("CONSOLE: serv going down 11"), std::string::npos);
  EXPECT_NE(log.find("CONSOLE: serv going down 12"), std::string::npos);
}

TEST_F(ConnectSequenceTest, ARefusedLoginIsReportedAndTheDialogAsksAgain) {
  const struct {
    int32_t status;
    std::string box;
    std::string log;  // "" for none
  } cases[] = {
      {9092, "Incorrect Server Password. Please try again.",
       "Connecting to server [srv] failed. Wrong password."},
      {9094, "The Vestrel Local Manager service is not started on this computer.", ""},
      {9095, "There is another console already connected to the same server.", ""},
      {-5, "Unable to connect! The operation timed out.", "Connecting to server [srv] failed. Operation timed out."},
      {-1, "Unable to connect ! Check the server status", "Connecting to server [srv] failed. Unable to connect."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The window lines are cleared for each case but the log keeps growing. That does no harm,
    // since each expected log text names its own reason.
    ui_.clear();
    script(proto::kMsgConsoleLogin, silent(c.status));
    ui_.server_choices = {{true, "srv", "pw"}};  // then Cancel
    sequence()->ConnectToServer();
    EXPECT_EQ(ctx_->connection.load(), kNotConnected);
    const auto lines = ui_.lines();
    bool boxed = false;
    // Matches the start of the line, since the box's title and its kind follow the text.
    for (const auto& l : lines) boxed = boxed || l.rfind("box|" + c.box, 0) == 0;
    EXPECT_TRUE(boxed) << ::testing::PrintToString(lines);
    EXPECT_TRUE(ui_has("not-connected|"));
    EXPECT_TRUE(ui_has("ask-server|srv|srv")) << "asked again with the server remembered";
    EXPECT_TRUE(ui_has("close"));
    if (!c.log.empty()) {
      EXPECT_NE(log_text().find(c.log), std::string::npos) << log_text();
    }
  }
  // Nothing was recorded for the local agent, and the list holds the server once.
  EXPECT_EQ(gui_server(), std::nullopt);
  // Five attempts with the same name leave one entry. A refused login is remembered in the list
  // but not recorded for the agent.
  EXPECT_EQ(server_list(), std::vector<std::string>{"srv"});
  // A refused login then an accepted retry (another console's take-over).
  ui_.clear();
  Script retry = silent(1);
  // These statuses are given first, one per message, and the script's own status afterwards: 9095
  // for the first login, then 1.
  retry.next_statuses = {9095};
  script(proto::kMsgConsoleLogin, retry);
  // Two choices are needed, because the refusal brings the dialog up again.
  ui_.server_choices = {{true, "srv", "pw"}, {true, "srv", "pw"}};
  sequence()->ConnectToServer();
  EXPECT_EQ(ctx_->connection.load(), kConnected);
  EXPECT_FALSE(ui_has("close"));
}

TEST_F(ConnectSequenceTest, AnEmptyServerIsRefusedBeforeAnythingIsSent) {
  ui_.server_choices = {{true, "", "pw"}};
  sequence()->ConnectToServer();
  EXPECT_TRUE(ui_has("box|Please enter or select a server to connect to.|Vestrel Duridovada Console|2"));
  // The box alone would not show that the check comes before the sending, so the logins that
  // reached the server are counted as well.
  EXPECT_EQ(count(proto::kMsgConsoleLogin), 0);
  EXPECT_TRUE(server_list().empty());
}

TEST_F(ConnectSequenceTest, PasswordChangeSendsBothBlocksAndSaysHowItWent) {
  auto seq = sequence();
  // The address is all this test sets up; no login is sent.
  ctx_->server_ipv4 = server_addr_;  // logged in
  script(proto::kMsgChangePassword, silent(1));
  EXPECT_EQ(seq->ChangePassword("old", "new password"), 1);
  const auto a = crypto::EncryptPassword("old"), b = crypto::EncryptPassword("new password");
  std::vector<uint8_t> expected(a.begin(), a.end());
  // The message is the old password's block followed directly by the new one's. Swapping them
  // would ask for the opposite change.
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(last_payload(proto::kMsgChangePassword), expected);
  EXPECT_TRUE(ui_has("box|The password was successfully changed.|Done|1"));
  script(proto::kMsgChangePassword, silent(9092));
  EXPECT_EQ(seq->ChangePassword("wrong", "x"), 0);
  EXPECT_TRUE(ui_has("box|The password could not be successfully changed.|Error|3"));
  const std::string log = log_text();
  EXPECT_NE(log.find("Changed server PASSWORD."), std::string::npos);
  EXPECT_NE(log.find("Failed to change the server PASSWORD."), std::string::npos);
}

TEST(SuspendedTimeline, ADotEveryIntervalWrappingPast100CharactersThenTheTimeOut) {
  const std::string base = "Waiting to reconnect to the server...";  // 37 characters
  // Starts at 1000 with an interval of 2000, so the first ping is due at 3000. The limit is far
  // enough away not to interfere.
  SuspendedTimeline t(1000, base, 2000, 1000000);
  EXPECT_FALSE(t.advance(1000).ping);
  EXPECT_FALSE(t.advance(2999).ping);
  auto s = t.advance(3000);
  EXPECT_TRUE(s.ping);
  EXPECT_FALSE(s.timed_out);
  EXPECT_EQ(t.text(), base + ".");
  EXPECT_FALSE(t.advance(3500).ping) << "one ping per interval";
  // Up to 100 characters the dots grow; the next one starts again from the text.
  uint64_t now = 3000;
  // The first ping made 38 characters, so the loop starts at 39 and makes 62 more pings to reach
  // 100.
  for (size_t len = base.size() + 2; len <= SuspendedTimeline::kMaxTextLength; ++len) {
    now += 2000;
    ASSERT_TRUE(t.advance(now).ping);
    ASSERT_EQ(t.text().size(), len);
  }
  EXPECT_EQ(t.text().size(), 100u);
  // From 37 characters, 63 pings give 100 and the 64th would give 101, so the text returns to its
  // beginning. These pings end at 128000, before the limit of 200000.
  SuspendedTimeline u(0, base, 2000, 200000);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(u.advance(2000ull * (i + 1)).ping);
  EXPECT_EQ(u.text(), base) << "past 100 characters the text starts again";
  // The limit: 60000 ms after the start, whatever else is due.
  SuspendedTimeline v(0, base);
  // Uses the default interval and limit. The 29 pings end at 58000, so the next one would fall
  // exactly on the limit.
  for (int i = 1; i < 30; ++i) ASSERT_TRUE(v.advance(2000ull * i).ping);
  EXPECT_FALSE(v.advance(59999).timed_out);
  EXPECT_TRUE(v.advance(60000).timed_out);
  // The thirtieth interval is due at this moment too, but the time-out takes precedence and no
  // further ping is asked for.
  EXPECT_FALSE(v.advance(60000).ping);
}

TEST_F(ConnectSequenceTest, SuspendedConsoleReconnectsSilentlyWhenTheServerAnswers) {
  script(proto::kMsgConsoleLogin, silent(1));
  ui_.server_choices = {{true, "srv", "pw"}};
  ConnectWaits fast;
  // Short steps keep the test quick. The limit leaves room for about 250 intervals where three are
  // needed, so a slow machine does not run into it.
  fast.ping_interval_ms = 20;
  fast.suspend_limit_ms = 5000;
  fast.poll_ms = 2;
  auto seq = sequence(fast);
  seq->ConnectToServer();
  ASSERT_EQ(ctx_->connection.load(), kConnected);
  Script ping = silent(1);
  // Two failed pings and then an accepted one, which makes the three counted below.
  ping.next_statuses = {-1, -1};
  script(proto::kMsgServerPing, ping);
  ui_.clear();
  EXPECT_EQ(seq->Suspend(), 1);
  EXPECT_EQ(count(proto::kMsgServerPing), 3);
  EXPECT_EQ(ctx_->connection.load(), kConnected);
  // One login came from the dialog and one from the silent reconnect.
  EXPECT_EQ(count(proto::kMsgConsoleLogin), 2);
  EXPECT_FALSE(ui_has("ask-server|srv|srv")) << "no dialog for the silent reconnect";
  const auto block = crypto::EncryptPassword("pw");
  // No dialog was shown, so the password must have been kept from the first login.
  EXPECT_EQ(last_payload(proto::kMsgConsoleLogin), std::vector<uint8_t>(block.begin(), block.end()));
  EXPECT_TRUE(ui_has("suspended|The Console will be suspended for a few seconds so as to allow the server to "
                     "import/export settings...|Waiting to reconnect to the server..."));
  EXPECT_TRUE(ui_has("suspended-text|Waiting to reconnect to the server...."));
  // The text has three dots of its own, so six dots mean three pings: the answered ping adds its
  // dot as well.
  EXPECT_TRUE(ui_has("suspended-text|Waiting to reconnect to the server......"));
  EXPECT_TRUE(ui_has("suspended-close"));
  // The silent mode ends with the reconnect, so a later login is an ordinary one.
  EXPECT_FALSE(seq->silent_reconnect());
}

TEST_F(ConnectSequenceTest, SuspendedConsoleGivesUpAfterItsLimitAndAsksForAServer) {
  script(proto::kMsgServerPing, silent(-1));
  ctx_->server_ipv4 = server_addr_;  // the server that stopped
  ConnectWaits fast;
  fast.ping_interval_ms = 20;
  // At 20 ms each, about ten intervals fit into 200 ms. The check below asks for five, which
  // leaves room for a slow machine.
  fast.suspend_limit_ms = 200;
  fast.poll_ms = 2;
  auto seq = sequence(fast);
  EXPECT_EQ(seq->Suspend(), -1);
  EXPECT_GE(count(proto::kMsgServerPing), 5);
  EXPECT_TRUE(ui_has("box|The export process might have failed. Reason: time out.|Vestrel Duridovada Console|3"));
  // Both fields are empty because no login took place here and so no server was remembered.
  EXPECT_TRUE(ui_has("ask-server||"));  // the dialog, then Cancel
  EXPECT_EQ(count(proto::kMsgConsoleLogin), 0);
}

TEST_F(ConnectSequenceTest, GuiServerIsWrittenWhileTheAgentWritesItsOwnKeys) {
  // 192.168.0.1 as the agent's sender check reads it: "%d" of the address number.
  ASSERT_EQ(SetGuiServer(root_, 0xC0A80001u), GuiServerResult::kOk);
  // 0xC0A80001 is 3232235521 unsigned; less 2 to the power of 32 this gives -1062731775.
  EXPECT_EQ(gui_server(), std::optional<int32_t>(-1062731775));
  // The agent (another process in real life: only the flock is shared) writes
  // its id while the console sets and clears GuiServer: both keep their keys.
  std::atomic<bool> done{false};
  std::thread agent([&] {
    // The thread opens the ini through an object of its own, so it shares nothing with
    // SetGuiServer but the files.
    AgentIni ini(agent_ini_, agent_ini_ + ".lock");
    for (int i = 0; i < 40; ++i) {
      ASSERT_EQ(ini.update([i](IniTreeDb& t) { return t.SetValue("LocalData", "ID", i, "%08X") == 1; }), 1);
    }
    done = true;
  });
  int writes = 0;
  // Goes on until the agent has finished and at least 40 writes were made, so neither side can end
  // before the other has had its turns.
  while (!done.load() || writes < 40) {
    ASSERT_EQ(SetGuiServer(root_, writes % 2 == 0 ? 0u : 0xC0A80001u), GuiServerResult::kOk);
    ++writes;
  }
  agent.join();
  // The last write has the number writes - 1. After 40 writes that is 39, an odd number, so the
  // address is expected and not 0.
  EXPECT_EQ(gui_server(), std::optional<int32_t>((writes - 1) % 2 == 0 ? 0 : -1062731775));
  // The agent's last value is 39, which "%08X" writes as 00000027.
  EXPECT_EQ(AgentIni(agent_ini_, agent_ini_ + ".lock").read_text("LocalData", "ID"),
            std::optional<std::string>("00000027"));
  // Without a common files folder, or without the file, nothing is written.
  EXPECT_EQ(SetGuiServer(dir_.path() + "/other-machine", 1), GuiServerResult::kNoCommonFiles);
  // The registry still names the folder, so the missing file gives a result of its own, and the
  // call must not create the file.
  std::filesystem::remove(agent_ini_);
  EXPECT_EQ(SetGuiServer(root_, 1), GuiServerResult::kNoFile);
  EXPECT_FALSE(std::filesystem::exists(agent_ini_));
}

}  // namespace
