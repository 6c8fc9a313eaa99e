// The agent's alert files: numbering, stamping, the companion result, the
// notices and the resend pass.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "agent/alerts/agent_alerts.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_document.h"

namespace vr::agent {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary folder with "Alerts" and "product" in it, and an environment whose
// notices are recorded instead of sent. The environment's callbacks point back into the fixture,
// so an AgentAlerts made from it must end before the fixture does.
class AgentAlertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alerts_dir_ = tmp_ / "Alerts";
    fs::create_directories(alerts_dir_);
    fs::create_directories(tmp_ / "product");
  }
  AlertEnv env() {
    AlertEnv e;
    e.alerts_dir = alerts_dir_;
    e.clock = &clock_;
    e.machine_id = [] { return 0x00C0FFEEu; };
    // Bytes 7F, 76, 02 and 03, which the stored alerts must show as 127.118.2.3.
    e.own_address = [] { return 0x7F760203u; };
    e.computer_name = [] { return std::string("PC-7"); };
    e.send_notice = [this](uint32_t id, const std::string& path) {
      // Writer threads and the resend thread call this while the test's own thread may be
      // counting.
      std::lock_guard lock(mu_);
      notices_.emplace_back(id, path);
      return answer_;
    };
    return e;
  }
  std::string source(const std::string& name, const std::string& text) {
    const std::string p = tmp_ / ("product/" + name);
    EXPECT_TRUE(write_file_atomic(p, text));
    return p;
  }
  size_t notice_count() {
    std::lock_guard lock(mu_);
    return notices_.size();
  }
  // The stored alert at `path`, loaded under the alert rule.
  static std::unique_ptr<IniDocument> load(const std::string& path) {
    // Loading under the alert rule also proves that the stored text can be parsed again by the
    // rule it was read with.
    auto f = std::make_unique<IniDocument>();
    EXPECT_EQ(f->Load(path, nullptr, IniLoadOptions::ForRule(IniValueRule::kAlerts)), kIniOk) << path;
    return f;
  }
  // The key of that name and type in the first section of that name: its
  // indices, or false.
  static bool lookup(IniDocument& f, std::string_view section, std::string_view key, IniKeyType type, int* si,
                     int* ki) {
    *si = f.FindSection(section);
    *ki = *si < 0 ? -1 : f.FindKey(*si, key, type);
    return *ki >= 0;
  }
  static std::string text(IniDocument& f, int si, int ki) {
    // The text comes back with its quotes; callers that compare the bare value pass it through
    // Unquote.
    std::string t;
    EXPECT_EQ(f.GetString(si, ki, t), kIniOk);
    return t;
  }

  vr::testing::TempDir tmp_{"vr-agent-alerts"};
  std::string alerts_dir_;
  FakeClock clock_;
  std::mutex mu_;
  std::vector<std::pair<uint32_t, std::string>> notices_;
  // What the recorded send returns: 1 means taken, and a test sets another value to play a server
  // that does not take the notice.
  int32_t answer_ = 1;
};

// Machine_name, Date and Time are present and must survive, while Machine_ID is a quoted string
// that the agent has to replace with a key of hexadecimal type.
const char* kProductAlert =
    "[General]\nMachine_name=\"PRODUCT-HOST\"\nProduct_name=\"Vestrel Desktop\"\nDate=09/15/2007\n"
    "Time=10:20:30\nMachine_ID=\"not a number\"\n\n[Alert]\nLevel=critical\nSubject=\"Virus found\"\n"
    "Line0000=\"c:\\\\eicar.com\"\n";

TEST_F(AgentAlertsTest, FirstAlertIsNumberZeroStampedAndAnnounced) {
  AgentAlerts a(env());
  const auto path = a.WriteAlertFile(source("one.alert", kProductAlert));
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, alerts_dir_ + "/00000000.alert");
  // Four zero bytes after alert number 0: the counter file holds the number last given out, not
  // the next free one, which would be 1.
  EXPECT_EQ(read_file(alerts_dir_ + "/alert.count").value_or(std::vector<uint8_t>{}),
            (std::vector<uint8_t>{0, 0, 0, 0}));
  const auto f = load(*path);
  int si = -1, ki = -1;
  // The lookup asks for the hexadecimal type, so the product's quoted string would not satisfy it.
  ASSERT_TRUE(lookup(*f, "General", "Machine_ID", kIniHex, &si, &ki));
  uint32_t id = 0;
  ASSERT_EQ(f->GetHex(si, ki, id), kIniOk);
  EXPECT_EQ(id, 0x00C0FFEEu);
  ASSERT_TRUE(lookup(*f, "General", "Machine_IP", kIniIp, &si, &ki));
  std::array<uint32_t, 4> ip{};
  ASSERT_EQ(f->GetIp(si, ki, ip[0], ip[1], ip[2], ip[3]), kIniOk);
  EXPECT_EQ(ip, (std::array<uint32_t, 4>{127, 118, 2, 3}));
  ASSERT_TRUE(lookup(*f, "General", "Machine_name", kIniString, &si, &ki));
  EXPECT_EQ(IniDocument::Unquote(text(*f, si, ki)), "PRODUCT-HOST");  // the product's own
  ASSERT_TRUE(lookup(*f, "Alert", "Subject", kIniString, &si, &ki));
  // The temporary name must be gone once the alert has its final one.
  EXPECT_FALSE(fs::exists(*path + ".tmp"));
  ASSERT_TRUE(a.SendAlertNotice(*path));
  EXPECT_EQ(notices_.back(), std::make_pair(0x00C0FFEEu, *path));
  // A result other than 1 leaves the notice untaken.
  answer_ = -8;
  EXPECT_FALSE(a.SendAlertNotice(*path));
}

TEST_F(AgentAlertsTest, MissingNameDateAndTimeAreFilledIn) {
  AgentAlerts a(env());
  // There is no General section at all, so the writer has to add one before it can stamp anything.
  const auto path = a.WriteAlertFile(source("bare.alert", "[Alert]\nLevel=1\nSubject=\"s\"\n"));
  ASSERT_TRUE(path);
  const auto f = load(*path);
  int si = -1, ki = -1;
  ASSERT_TRUE(lookup(*f, "General", "Machine_name", kIniString, &si, &ki));
  EXPECT_EQ(IniDocument::Unquote(text(*f, si, ki)), "PC-7");
  // Only presence and type are checked, because the values depend on the local time zone.
  EXPECT_TRUE(lookup(*f, "General", "Date", kIniDate, &si, &ki));
  EXPECT_TRUE(lookup(*f, "General", "Time", kIniTime, &si, &ki));
}

TEST_F(AgentAlertsTest, ATaskResultTravelsAsTheCompanionFile) {
  const std::string result = source("scan.rsp", "[Result]\r\nCode = 1\r\n\r\n");
  AgentAlerts a(env());
  // Two plain alerts use up numbers 0 and 1, so the next one shows that alert and companion share
  // number 2 rather than both starting at 0.
  ASSERT_TRUE(a.WriteAlertFile(source("first.alert", kProductAlert)));
  ASSERT_TRUE(a.WriteAlertFile(source("second.alert", kProductAlert)));
  const std::string with_task = std::string("[General]\nTask=\"") + result + "\"\nMachine_name=\"H\"\n" +
                                "Product_name=\"P\"\nDate=01/02/2008\nTime=01:02:03\n[Alert]\nLevel=2\nSubject=\"s\"\n";
  const auto tp = a.WriteAlertFile(source("t.alert", with_task));
  ASSERT_TRUE(tp);
  EXPECT_EQ(*tp, alerts_dir_ + "/00000002.alert");
  const std::string companion = alerts_dir_ + "/00000002.alert.rsp";
  // The companion is a byte copy, so the CRLF line ends must come through unchanged.
  EXPECT_EQ(read_text_file(companion).value_or(""), "[Result]\r\nCode = 1\r\n\r\n");
  const auto f = load(*tp);
  int si = -1, ki = -1;
  ASSERT_TRUE(lookup(*f, "General", "Task", kIniString, &si, &ki));
  // The stored Task has to name the copy in "Alerts" and no longer the product's file.
  EXPECT_EQ(IniDocument::Unquote(text(*f, si, ki)), companion);

  // A Task that names no readable file stores nothing.
  const auto none = a.WriteAlertFile(source("u.alert", "[General]\nTask=\"" + (tmp_ / "missing.rsp") +
                                                           "\"\n[Alert]\nLevel=1\nSubject=\"s\"\n"));
  EXPECT_FALSE(none);
  // Number 3 would have been next; the unreadable result ends the work before an alert is made.
  EXPECT_FALSE(fs::exists(alerts_dir_ + "/00000003.alert"));
}

// The stored alert byte for byte, for product alert files as products write
// them: the server and earlier agents read these files.
TEST_F(AgentAlertsTest, TheStoredAlertIsTheProductsFileInTheTypedForm) {
  // The first case drops the comment, trims blanks and normalises values: 9/15/2007 becomes
  // 09/15/2007, 7:5:3 becomes 07:05:03 and 0012 becomes 12. Its lower-case machine_ip is still
  // found and replaced, and the unclosed quote is kept as it is. In the second case [general] is
  // matched despite its case and stays behind [Alert], and two Machine_ID keys shrink to one. The
  // remaining cases are refused as a whole.
  const struct {
    const char* what;
    std::string product;
    std::optional<std::string> stored;  // nullopt: refused
  } cases[] = {
      {"LF lines, blanks, quotes and values in their written forms",
       "; product alert\n[General]\r\nMachine_name = \"HOST\"\nProduct_name=\"P\"\n\tDate = 9/15/2007 \nTime = 7:5:3\n"
       "Machine_ID = \"x\"\nmachine_ip = 1.2.3.4\n\n[Alert]\nLevel = critical\nSubject = \"Virus found\"\n"
       "Line0000 = plain text\nLine0001 = \"open\nCount = 0012\n[Empty]\n",
       "[General]\r\nMachine_name = \"HOST\"\r\nProduct_name = \"P\"\r\nDate = 09/15/2007\r\nTime = 07:05:03\r\n"
       "Machine_ID = 00C0FFEE\r\nMachine_IP = 127.118.2.3\r\n\r\n[Alert]\r\nLevel = critical\r\n"
       "Subject = \"Virus found\"\r\nLine0000 = plain text\r\nLine0001 = \"open\r\nCount = 12\r\n\r\n[Empty]\r\n\r\n"},
      {"general after the alert keeps its place; the name is filled in",
       "[Alert]\r\nLevel = 1\r\nSubject = \"s\"\r\n\r\n[general]\r\nDate = 01/02/2008\r\nTime = 01:02:03\r\n"
       "Machine_ID = 0000ABCD\r\nMachine_ID = 1\r\n",
       "[Alert]\r\nLevel = 1\r\nSubject = \"s\"\r\n\r\n[general]\r\nDate = 01/02/2008\r\nTime = 01:02:03\r\n"
       "Machine_ID = 00C0FFEE\r\nMachine_IP = 127.118.2.3\r\nMachine_name = \"PC-7\"\r\n\r\n"},
      {"a line without '='", "[General]\nMachine_name = \"H\"\nbroken\n[Alert]\nLevel = 1\n", std::nullopt},
      {"an empty value", "[General]\nMachine_name =\n[Alert]\nLevel = 1\n", std::nullopt},
      {"a key before any section", "Level = 1\n[Alert]\nSubject = \"s\"\n", std::nullopt},
      {"no section", "; nothing\n", std::nullopt},
  };
  AgentAlerts a(env());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case may overwrite the same source, because WriteAlertFile has finished reading it by
    // the time it returns.
    const auto path = a.WriteAlertFile(source("p.alert", c.product));
    if (!c.stored) {
      EXPECT_FALSE(path);
      continue;
    }
    ASSERT_TRUE(path);
    EXPECT_EQ(read_text_file(*path).value_or(""), *c.stored);
  }
}

TEST_F(AgentAlertsTest, AFifoIsNeverWaitedOn) {
  const std::string fifo = tmp_ / "product/pipe.alert";
  // A plain open for reading would block on this pipe, which has no writer, so a mistake here
  // shows as a hanging test. The pipe is tried both as the alert itself and as its Task file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  AgentAlerts a(env());
  EXPECT_FALSE(a.WriteAlertFile(fifo));
  const auto with_task = a.WriteAlertFile(
      source("t.alert", "[General]\nTask=\"" + fifo + "\"\n[Alert]\nLevel=1\nSubject=\"s\"\n"));
  EXPECT_FALSE(with_task);
  EXPECT_FALSE(a.WriteAlertFile(tmp_ / "product"));  // a folder
}

TEST_F(AgentAlertsTest, EightAlertsAtOnceGetEightNumbersAndEightNotices) {
  std::vector<std::string> sources;
  for (int i = 0; i < 8; ++i) {
    sources.push_back(source("s" + std::to_string(i) + ".alert",
                             "[General]\nMachine_name=\"H\"\n[Alert]\nLevel=1\nSubject=\"alert " + std::to_string(i) +
                                 "\"\n"));
  }
  {
    AgentAlerts a(env());
    // The return value only says that the writer was started; the eight then compete for numbers.
    for (const auto& s : sources) EXPECT_EQ(a.NewAlert(s), 1);
    // After the join no thread touches notices_, so it is read below without the lock.
    a.Stop();  // joins the writers
    // Once stopped, the object refuses new alerts instead of starting a thread nobody would join.
    EXPECT_EQ(a.NewAlert(sources[0]), 0);
  }
  std::set<std::string> paths, subjects;
  for (const auto& [id, p] : notices_) {
    paths.insert(p);
    const auto f = load(p);
    int si = -1, ki = -1;
    ASSERT_TRUE(lookup(*f, "Alert", "Subject", kIniString, &si, &ki));
    subjects.insert(text(*f, si, ki));
  }
  // Eight different paths show that no number was given out twice, and eight different subjects
  // that no alert was lost or overwritten.
  EXPECT_EQ(paths.size(), 8u);
  EXPECT_EQ(subjects.size(), 8u);
  // Counting from 0 without gaps, the eighth alert is number 7.
  EXPECT_TRUE(paths.count(alerts_dir_ + "/00000007.alert"));
}

TEST_F(AgentAlertsTest, ResendAnnouncesEveryStoredAlertAtStartAndThenOnItsInterval) {
  // The content is no valid alert, which does not matter here: the resend pass goes by file name
  // and does not parse.
  ASSERT_TRUE(write_file_atomic(alerts_dir_ + "/00000003.alert", std::string("x")));
  ASSERT_TRUE(write_file_atomic(alerts_dir_ + "/00000004.alert", std::string("x")));
  ASSERT_TRUE(write_file_atomic(alerts_dir_ + "/00000004.alert.rsp", std::string("x")));
  ASSERT_TRUE(write_file_atomic(alerts_dir_ + "/00000005.alert.tmp", std::string("x")));
  AgentAlerts once(env());
  // Of the four files only the two ending in .alert count; the .rsp and .tmp files are passed
  // over.
  EXPECT_EQ(once.ResendAlerts(), 2);
  ASSERT_EQ(notices_.size(), 2u);
  // The lower number is announced first, whatever order the folder lists its entries in.
  EXPECT_EQ(notices_[0].second, alerts_dir_ + "/00000003.alert");
  EXPECT_EQ(notices_[1].second, alerts_dir_ + "/00000004.alert");

  notices_.clear();
  AgentAlerts looping(env(), std::chrono::milliseconds(20));
  ASSERT_EQ(looping.StartAlertResendThread(), 0);
  // Both waiting loops share this limit, so a resend thread that never runs fails the checks
  // instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Two stored alerts make two notices per pass, so six notices need three passes.
  while (notice_count() < 6 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  looping.Stop();
  EXPECT_GE(notice_count(), 6u);  // three passes or more

  notices_.clear();
  // With an hour between passes a second one cannot fall within the test, so exactly two notices
  // are expected.
  AgentAlerts slow(env(), std::chrono::hours(1));
  ASSERT_EQ(slow.StartAlertResendThread(), 0);
  while (notice_count() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  slow.Stop();  // ends the hour's wait at once
  EXPECT_EQ(notice_count(), 2u);  // the first pass runs at start
}

}  // namespace
}  // namespace vr::agent
