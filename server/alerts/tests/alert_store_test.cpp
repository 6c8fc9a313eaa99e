// The alert store: the parse of alert files, the server's own alerts, the
// counts, the list file and the console's marks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "common/ini/ini_tree.h"
#include "common/proto/alert_files.h"
#include "common/proto/messages.h"
#include "server/alerts/tests/alert_fixture.h"

namespace vr::alerts {
namespace {

namespace fs = std::filesystem;
using testing::AlertStoreFixture;
using testing::AlertText;

// Drives a real AlertStore over a temporary folder and checks its return values and what it leaves
// on disk. Alert files are put there directly or written by the store; parse tests then look at
// the alerts handed on in valid_, count tests at Counts and PresenceMask, and list tests decode
// the written list through read_list. A test starts with an empty folder, so the first alert it
// raises is 00000000.alert and later paths can be foretold. The last tests leave the store out and
// check the count table and the alert-file helpers on their own.
std::vector<proto::AlertRecord> read_list(const std::string& path) {
  std::vector<proto::AlertRecord> records;
  const auto data = read_file(path);
  EXPECT_TRUE(data);
  if (data) {
    EXPECT_TRUE(proto::decode_alerts_file(*data, &records));
  }
  return records;
}

class AlertParseTest : public AlertStoreFixture {};

// Each case starts from the default text and is parsed as the server's own alert, with a null
// result. An invalid file must return 0 and also hand nothing on.
TEST_F(AlertParseTest, ValidAndInvalidFiles) {
  struct Case {
    const char* what;
    std::function<void(AlertText&)> edit;
    int valid;
    // The level and the mail subject are compared just for valid cases; the rejected ones carry 0
    // and an empty text as fillers.
    uint32_t level;
    const char* mail_subject;
  };
  // A number outside 1 to 3 is no error in itself: level 5 passes and loses just the prefix. The
  // case with level 7 is rejected for its subject, which is matched without regard to case.
  const Case cases[] = {
      {"number 3", [](AlertText&) {}, 1, 3, "Critical : Virus found"},
      {"word Critical in any case", [](AlertText& t) { t.level = "CriTical"; }, 1, 3, "Critical : Virus found"},
      {"word warning", [](AlertText& t) { t.level = "warning"; }, 1, 2, "Warning : Virus found"},
      {"information", [](AlertText& t) { t.level = "1"; }, 1, 1, "Information : Virus found"},
      {"number 5 is kept without a prefix", [](AlertText& t) { t.level = "5"; }, 1, 5, "Virus found"},
      {"unknown word", [](AlertText& t) { t.level = "severe"; }, 0, 0, ""},
      {"no Level", [](AlertText& t) { t.level.clear(); }, 0, 0, ""},
      {"no Machine_ID", [](AlertText& t) { t.machine_id.clear(); }, 0, 0, ""},
      {"Machine_ID not hexadecimal", [](AlertText& t) { t.machine_id = "\"HOST\""; }, 0, 0, ""},
      {"no Machine_name", [](AlertText& t) { t.machine_name.clear(); }, 0, 0, ""},
      {"no Product_name", [](AlertText& t) { t.product_name.clear(); }, 0, 0, ""},
      {"no Date", [](AlertText& t) { t.date.clear(); }, 0, 0, ""},
      {"no Time", [](AlertText& t) { t.time.clear(); }, 0, 0, ""},
      {"no Subject", [](AlertText& t) { t.subject.clear(); }, 0, 0, ""},
      {"no General section", [](AlertText& t) { t.general = false; }, 0, 0, ""},
      {"task not recognized", [](AlertText& t) { t.level = "7"; t.subject = "\"TASK NOT recognized\""; }, 0, 0, ""},
      {"a Task of a server alert", [](AlertText& t) { t.task = "\"/tmp/x.rsp\""; }, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AlertText t;
    c.edit(t);
    const std::string path = put("00000001.alert", t.text());
    // The fixture lives through the whole loop, so the alert recorded by the case before has to go
    // or the size check below would count it too.
    valid_.clear();
    ASSERT_EQ(store_->ParseAlertFile(path, nullptr), c.valid);
    ASSERT_EQ(valid_.size(), static_cast<size_t>(c.valid));
    if (c.valid == 1) {
      EXPECT_EQ(valid_[0].parsed.level, c.level);
      EXPECT_EQ(valid_[0].mail_subject, c.mail_subject);
      EXPECT_EQ(valid_[0].parsed.machine_id, 0x0012AB34u);
      EXPECT_EQ(valid_[0].parsed.machine_name, "HOST-A");
      EXPECT_EQ(valid_[0].path, path);
    }
  }
}

// One path is parsed four times while the sender's id, the register and the file change in turn.
// The result is both input and output: its machine_id must match the file's before the call, and
// ip_text shows the latest parse.
TEST_F(AlertParseTest, AddressFromTheRegisterOverMachineIpElseTheFileElseZero) {
  AlertText t;
  const std::string path = put("00000001.alert", t.text());
  AlertParseResult r;
  r.machine_id = 0x0012AB35u;  // the sender is registered as another machine: nothing handed on
  ASSERT_EQ(store_->ParseAlertFile(path, &r), AlertStore::kAlertOfAnotherMachine);
  EXPECT_TRUE(valid_.empty());
  r.machine_id = 0x0012AB34u;
  ASSERT_EQ(store_->ParseAlertFile(path, &r), 1);
  EXPECT_EQ(r.ip_text, "10.1.2.3");
  registered_[0x0012AB34u] = 0xC0A80105u;
  ASSERT_EQ(store_->ParseAlertFile(path, &r), 1);
  EXPECT_EQ(r.ip_text, "192.168.1.5");
  // With the register empty and Machine_IP left out there is no source for the address. The alert
  // stays valid all the same, as Machine_IP is not a required key.
  registered_.clear();
  t.machine_ip.clear();
  put("00000001.alert", t.text());
  ASSERT_EQ(store_->ParseAlertFile(path, &r), 1);
  EXPECT_EQ(r.ip_text, "0.0.0.0");
}

// Follows one Task key through the parse: the named file is fetched from the sender, stored under
// a name made of the new task id and the sender's address, and the alert then points at the copy.
TEST_F(AlertParseTest, AnAgentsTaskResultMovesToTaskResultsUnderANewTaskId) {
  const std::string agent_result = tmp_ / "agent-result.rsp";
  ASSERT_TRUE(write_file_atomic(agent_result, std::string("[Result]\r\nCode = 0\r\n\r\n")));
  AlertText t;
  t.task = "\"" + agent_result + "\"";
  const std::string path = put("00000004.alert", t.text());
  AlertParseResult r;
  r.machine_id = 0x0012AB34u;
  // Serves twice: as the peer of the fetch, and as the second half of the new file name, where
  // 0x0A010203 becomes 0a010203.
  r.sender_ip = 0x0A010203u;
  ASSERT_EQ(store_->ParseAlertFile(path, &r), 1);
  // Task id 0x80000011 with its top bit cleared, the address 10.1.2.3 as a number.
  const std::string moved = tmp_ / "Task Results/000000110a010203.rsp";
  EXPECT_EQ(read_text_file(moved).value_or(""), "[Result]\r\nCode = 0\r\n\r\n");
  EXPECT_EQ(fetched_from_, std::vector<uint32_t>{0x0A010203u});
  // Loaded again from disk, to show that the new path was saved in the alert file itself.
  auto db = IniTreeDb::Load(path);
  ASSERT_TRUE(db);
  std::string task;
  ASSERT_EQ(db->GetValue("General", "Task", task), 1);
  EXPECT_EQ(task, moved);
  // Whatever the move used on its way, nothing may stay behind in the temporary folder.
  EXPECT_TRUE(fs::is_empty(tmp_ / "Temp"));
}

// The alert that names the moved result is written again in the typed form:
// every other line is as a save of the agent's file writes it, byte for byte.
TEST_F(AlertParseTest, TheAlertNamingTheMovedResultIsRewrittenInTheTypedForm) {
  const std::string agent_result = tmp_ / "agent-result.rsp";
  ASSERT_TRUE(write_file_atomic(agent_result, std::string("[Result]\nCode = 0\n")));
  // The input is untidy on purpose: bare line feeds, a comment, stray blanks, a tab, lower-case
  // hexadecimal digits, a one-digit month, an upper-case TASK key and a quote that is never
  // closed.
  const std::string path =
      put("00000005.alert", "; from the agent\n[General]\nMachine_ID = 0012ab34\n\tMachine_IP = 10.1.2.3 \n"
                            "Machine_name = \"HOST-A\"\nProduct_name = \"Vestrel Desktop\"\nDate = 9/15/2007\n"
                            "Time = 10:20:30\nTASK = \"" + agent_result + "\"\n[Alert]\nLevel = critical\n"
                            "Subject = \"Virus found\"\nLine0000 = plain\nLine0001 = \"open\n");
  AlertParseResult r;
  r.machine_id = 0x0012AB34u;
  r.sender_ip = 0x0A010203u;
  ASSERT_EQ(store_->ParseAlertFile(path, &r), 1);
  const std::string moved = tmp_ / "Task Results/000000110a010203.rsp";
  EXPECT_EQ(read_text_file(moved).value_or(""), "[Result]\nCode = 0\n");
  // The save drops the comment and stray blanks, ends lines in CR LF with a blank line after each
  // section, and turns 0012ab34 into 0012AB34 and 9/15/2007 into 09/15/2007. It keeps the key's
  // spelling TASK, the word critical and the open quote.
  EXPECT_EQ(read_text_file(path).value_or(""),
            "[General]\r\nMachine_ID = 0012AB34\r\nMachine_IP = 10.1.2.3\r\nMachine_name = \"HOST-A\"\r\n"
            "Product_name = \"Vestrel Desktop\"\r\nDate = 09/15/2007\r\nTime = 10:20:30\r\nTASK = \"" +
                moved + "\"\r\n\r\n[Alert]\r\nLevel = critical\r\nSubject = \"Virus found\"\r\nLine0000 = plain\r\n"
                "Line0001 = \"open\r\n\r\n");
}

// A line feed at the very end starts no further line, while an empty line before other text keeps
// its number. An overlong line loses its tail: 1500 characters give one line of 1023, and the
// other 477 do not move to a second line.
TEST(WriteAlertLinesTest, NumberedLines) {
  const struct {
    std::string text;
    std::string lines;
  } cases[] = {
      {"one\ntwo", "\nLine0000 = \"one\"\nLine0001 = \"two\""},
      {"one\n", "\nLine0000 = \"one\""},
      {"", ""},
      {"a\r\nb", "\nLine0000 = \"a\r\"\nLine0001 = \"b\""},
      {"\n\nx", "\nLine0000 = \"\"\nLine0001 = \"\"\nLine0002 = \"x\""},
      {std::string(1500, 'z'), "\nLine0000 = \"" + std::string(1023, 'z') + "\""},
  };
  // The label of a failure is cut to 20 characters because one case is 1500 long.
  for (const auto& c : cases) EXPECT_EQ(WriteAlertLines(c.text), c.lines) << c.text.substr(0, 20);
}

class AlertStoreTest : public AlertStoreFixture {};

// The counter file holds the last number given out, not the next one. With no file the first
// number is 0, so four zero bytes are right after one alert.
TEST_F(AlertStoreTest, FirstLocalAlertIsNumberZeroAndTheCounterHoldsZero) {
  const std::string name = "HOST5";
  ASSERT_EQ(store_->WriteLocalAlert("Vestrel Duridovada Server", 3, "Task failed", "line one\nline two", &name,
                                    0x42u, 0x0A000005u),
            1);
  const auto counter = read_file(alerts_dir_ + "/alert.count");
  ASSERT_TRUE(counter);
  EXPECT_EQ(*counter, (std::vector<uint8_t>{0, 0, 0, 0}));
  const auto text = read_text_file(alerts_dir_ + "/00000000.alert");
  ASSERT_TRUE(text);
  // The match stops at the Date key, so the test does not depend on the clock's value. The
  // server's own alerts use bare line feeds and no blanks around the equals sign.
  EXPECT_NE(text->find("[General]\nMachine_IP=10.0.0.5\nMachine_ID=00000042\nMachine_name=\"HOST5\"\n"
                       "Product_name=\"Vestrel Duridovada Server\"\nDate="),
            std::string::npos)
      << *text;
  // Level 3 is written as the word critical, and the parse turns it back into 3 for the counts and
  // the mail prefix.
  EXPECT_NE(text->find("\n\n[Alert]\nLevel=critical\nSubject=\"Task failed\"\n\nLine0000 = \"line one\"\n"
                       "Line0001 = \"line two\""),
            std::string::npos)
      << *text;
  const auto counts = store_->Counts(0x42u);
  ASSERT_TRUE(counts);
  // The count arrays are indexed by level minus 1, so critical alerts are at 2.
  EXPECT_EQ(counts->total[2], 1u);
  EXPECT_EQ(counts->unread[2], 1u);
  ASSERT_EQ(console_.size(), 1u);
  EXPECT_EQ(console_[0], std::make_pair(0x42u, std::string("HOST5")));
  ASSERT_EQ(valid_.size(), 1u);
  EXPECT_EQ(valid_[0].mail_subject, "Critical : Task failed");
}

// The counter would give 0 first, but that file exists and must not be overwritten, so the alert
// goes to 1. The next call gives 2, and with 3 put there by hand the one after gives 4.
TEST_F(AlertStoreTest, AFreshNumberWhoseFileExistsIsSkipped) {
  const std::string stale = put("00000000.alert", "left over");
  ASSERT_EQ(store_->WriteLocalAlert("P", 1, "S", "", nullptr, 7, 0), 1);
  EXPECT_EQ(read_text_file(stale).value_or(""), "left over");
  EXPECT_TRUE(fs::exists(alerts_dir_ + "/00000001.alert"));
  // Taking a path uses up its number even though the test writes no file there: the later call
  // does not offer 2 again.
  const auto taken = store_->TakeAlertPath();
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, alerts_dir_ + "/00000002.alert");
  put("00000003.alert", "another");
  EXPECT_EQ(store_->TakeAlertPath().value_or(""), alerts_dir_ + "/00000004.alert");
}

// All threads raise alerts for one machine, so they compete both for the number and for the same
// count entry. Two threads with the same number would overwrite each other's file, and fewer than
// eight subjects would be found.
TEST_F(AlertStoreTest, EightThreadsRaiseEightDistinctAlertsAndTheCountsAddUp) {
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < 8; ++i) {
    threads.emplace_back([this, i] {
      EXPECT_EQ(store_->WriteLocalAlert("P", 1 + i % 3, "S" + std::to_string(i), "body", nullptr, 0x99u, 0), 1);
    });
  }
  // The files and counts are looked at after all writers have ended, so the totals are final.
  for (auto& t : threads) t.join();
  std::set<std::string> subjects;
  for (uint32_t n = 0; n < 8; ++n) {
    const auto a = AlertStore::ReadStoredAlert(alerts_dir_ + "/" + proto::alert_file_name(n));
    ASSERT_TRUE(a) << n;
    subjects.insert(a->record.subject);
  }
  EXPECT_EQ(subjects.size(), 8u);
  // Together with the loop above this shows that exactly the numbers 0 to 7 were used, with no
  // gap.
  EXPECT_FALSE(fs::exists(alerts_dir_ + "/00000008.alert"));
  const auto counts = store_->Counts(0x99u);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->total[0] + counts->total[1] + counts->total[2], 8u);
  EXPECT_EQ(counts->total[0], 3u);  // levels 1, 1, 1 of i = 0, 3, 6
  EXPECT_EQ(counts->unread[0] + counts->unread[1] + counts->unread[2], 8u);
}

// The first list is cut short by the display limit, the second narrowed by a filter, and the third
// has nowhere to be written.
TEST_F(AlertStoreTest, ListStopsAtMaxDisplayAndLeavesOutEmptyRecords) {
  for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(store_->WriteLocalAlert("P", 2, "S", "", nullptr, 0x10u + i, 0), 1);
  max_display_ = 3;
  const std::string list = tmp_ / "alerts.dat";
  // Five alerts against a limit of 3: the result is 1, and the file is still a complete list that
  // decodes to three records.
  EXPECT_EQ(store_->WriteAlertsFile(list, {}), 1);
  auto records = read_list(list);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].machine_id, 0x10u);
  EXPECT_EQ(records[0].level, proto::kStoredAlertWarning);
  EXPECT_EQ(records[0].path, alerts_dir_ + "/00000000.alert");
  // The alerts were raised with address 0 and no machine name; the loopback address and the
  // server's own name take their place.
  EXPECT_EQ(records[0].machine_ip, "127.0.0.1");
  EXPECT_EQ(records[0].machine_name, "Vestrel Duridovada Server");

  // A filter, a machine id 0 and an unknown level.
  max_display_ = 1000;
  AlertText zero;
  zero.machine_id = "00000000";
  put("00000010.alert", zero.text());
  AlertText five;
  five.level = "5";
  put("00000011.alert", five.text());
  // Three ids are asked for but two records come back: 0x12 from the loop and 0x0012AB34 from the
  // level 5 file. The alert of machine 0 stays out even when the filter names it.
  const uint32_t filter[] = {0x12u, 0x0012AB34u, 0};
  EXPECT_EQ(store_->WriteAlertsFile(list, filter), 0);
  records = read_list(list);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].machine_id, 0x12u);
  EXPECT_EQ(records[1].machine_id, 0x0012AB34u);
  // An alert with an unlisted level is still shown to the console, with this marker instead of a
  // level.
  EXPECT_EQ(records[1].level, kNoStoredLevel);
  EXPECT_EQ(records[1].date, "09/15/2007");
  EXPECT_EQ(records[1].subject, "Virus found");
  // A missing output folder is not created; the call fails instead.
  EXPECT_EQ(store_->WriteAlertsFile(tmp_ / "no such folder/alerts.dat", {}), -1);
}

// Writing the list also cleans up. The Deleted mark is what a purge leaves on a file it could not
// remove, and the next list takes that file away without showing it.
TEST_F(AlertStoreTest, AFileMarkedDeletedGoesAtTheNextList) {
  AlertText t;
  const std::string path = put("00000002.alert", t.text() + "[Extra]\r\nDeleted = 1\r\n");
  put("00000003.alert", t.text());
  const std::string list = tmp_ / "alerts.dat";
  EXPECT_EQ(store_->WriteAlertsFile(list, {}), 0);
  EXPECT_FALSE(fs::exists(path));
  const auto records = read_list(list);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, alerts_dir_ + "/00000003.alert");
}

// A mark moves the counts just when it changes the file's state, so a repeated call reports
// success and leaves them alone. The mask is computed from these counts, so a double step would
// show in both.
TEST_F(AlertStoreTest, MarksChangeTheCountsOnceAndPresenceFollows) {
  const uint32_t m = 0x55u;
  for (uint32_t level : {3u, 3u, 1u}) ASSERT_EQ(store_->WriteLocalAlert("P", level, "S", "", nullptr, m, 0), 1);
  const std::string a0 = alerts_dir_ + "/00000000.alert";  // critical
  const std::string a2 = alerts_dir_ + "/00000002.alert";  // information
  // The bits these tests show are 0x01 for read critical, 0x02 for read warning, 0x04 for read
  // information, 0x08 for unread critical and 0x20 for unread information.
  EXPECT_EQ(store_->PresenceMask(m), 0x08u | 0x20u);        // unread critical and information
  EXPECT_EQ(store_->PresenceMask(0x56u), 0u);               // unknown machine

  EXPECT_EQ(store_->MarkAlertRead(a0), kAlertMarkDone);
  // The second call finds the alert already read. Unread critical goes from 2 to 1 with the first
  // call and must not reach 0 with this one.
  EXPECT_EQ(store_->MarkAlertRead(a0), kAlertMarkDone);
  EXPECT_EQ(store_->Counts(m)->unread[2], 1u);
  EXPECT_EQ(store_->PresenceMask(m), 0x01u | 0x08u | 0x20u);  // one read and one unread critical
  EXPECT_EQ(store_->MarkAlertRead(alerts_dir_ + "/00000001.alert"), kAlertMarkDone);
  EXPECT_EQ(store_->MarkAlertRead(a2), kAlertMarkDone);
  EXPECT_EQ(store_->PresenceMask(m), 0x01u | 0x04u);  // everything read
  EXPECT_EQ(store_->MarkAlertUnread(a2), kAlertMarkDone);
  // Likewise in the other direction: unread information goes from 0 to 1 and stays there, never
  // above the single alert that exists.
  EXPECT_EQ(store_->MarkAlertUnread(a2), kAlertMarkDone);
  EXPECT_EQ(store_->Counts(m)->unread[0], 1u);
  EXPECT_EQ(store_->PresenceMask(m), 0x01u | 0x20u);

  // The file holds the mark; a rescan gives the same counts.
  auto before = store_->Counts(m);
  // The scan rebuilds the table from the folder, so equal counts before and after prove that the
  // marks reached the files.
  store_->ScanAlertFiles();
  auto after = store_->Counts(m);
  ASSERT_TRUE(after);
  EXPECT_TRUE(std::equal(std::begin(before->total), std::end(before->total), std::begin(after->total)));
  EXPECT_TRUE(std::equal(std::begin(before->unread), std::end(before->unread), std::begin(after->unread)));

  EXPECT_EQ(store_->DeleteAlert(a2), kAlertMarkDone);
  EXPECT_FALSE(fs::exists(a2));
  // The deleted alert was marked unread again above, so its removal has to lower the total and the
  // unread count together.
  EXPECT_EQ(store_->Counts(m)->total[0], 0u);
  EXPECT_EQ(store_->Counts(m)->unread[0], 0u);
  // The two critical alerts, both read, are what is left.
  EXPECT_EQ(store_->PresenceMask(m), 0x01u);
  // The path is still well formed, so a second delete fails at loading the file and not at the
  // path check.
  EXPECT_EQ(store_->DeleteAlert(a2), kAlertNotLoaded);
}

// The console may name an alert by exactly the alerts folder and an eight-digit upper-case name. A
// path of another shape gives kAlertNoPath, even where a readable alert lies at its end.
TEST_F(AlertStoreTest, ConsolePathsOutsideTheAlertsFolderChangeNothing) {
  ASSERT_EQ(store_->WriteLocalAlert("P", 3, "S", "", nullptr, 0x77u, 0), 1);
  const std::string good = alerts_dir_ + "/00000000.alert";
  const std::string outside = tmp_ / "00000000.alert";
  // The copies hold a real alert's text, so a refusal must come from the path and not from the
  // content.
  ASSERT_TRUE(write_file_atomic(outside, read_text_file(good).value()));
  fs::create_directories(alerts_dir_ + "/sub");
  ASSERT_TRUE(write_file_atomic(alerts_dir_ + "/sub/00000000.alert", read_text_file(good).value()));
  // The name is right but the entry leads out of the folder, which the path's text alone cannot
  // show.
  fs::create_symlink(outside, alerts_dir_ + "/00000009.alert");
  // Each entry breaks the rule in its own way: empty, another folder, a step up with two dots, a
  // subfolder, an extra suffix, a lower-case digit, and a file that is no alert.
  const std::string bad[] = {"",
                             outside,
                             alerts_dir_ + "/../00000000.alert",
                             alerts_dir_ + "/sub/00000000.alert",
                             alerts_dir_ + "/00000000.alert.rsp",
                             alerts_dir_ + "/0000000a.alert",
                             alerts_dir_ + "/alert.count"};
  for (const auto& p : bad) {
    SCOPED_TRACE(p);
    EXPECT_EQ(store_->MarkAlertRead(p), kAlertNoPath);
    EXPECT_EQ(store_->MarkAlertUnread(p), kAlertNoPath);
    EXPECT_EQ(store_->DeleteAlert(p), kAlertNoPath);
  }
  // A link or a missing file of a valid name cannot be loaded.
  for (const std::string& p : {alerts_dir_ + "/00000009.alert", alerts_dir_ + "/00000005.alert"}) {
    EXPECT_EQ(store_->MarkAlertRead(p), kAlertNotLoaded);
    EXPECT_EQ(store_->DeleteAlert(p), kAlertNotLoaded);
  }
  EXPECT_TRUE(fs::exists(outside));
  // Neither the link nor the outside paths may have changed the file beyond the folder, and the
  // unread count of 1 below shows that no mark was counted.
  EXPECT_EQ(read_text_file(outside), read_text_file(good));
  EXPECT_EQ(store_->Counts(0x77u)->unread[2], 1u);
}

// The files are put in the folder behind the store's back, so it knows nothing of them until the
// scan.
TEST_F(AlertStoreTest, ScanCountsWhatTheFolderHolds) {
  AlertText t;
  put("00000001.alert", t.text());
  put("00000002.alert", t.text() + "[Extra]\r\nReadByUser = -1\r\n");
  put("00000003.alert", t.text() + "[Extra]\r\nDeleted = 1\r\n");
  AlertText zero;
  zero.machine_id = "00000000";
  put("00000004.alert", zero.text());
  AlertText five;
  five.level = "5";
  put("00000005.alert", five.text());
  put("notes.alert", t.text());
  // Two of the six files count as critical: 1 is unread and 2 is read, giving a total of 2 and an
  // unread count of 1. File 3 is marked deleted, 4 has machine id 0, 5 has a level without a
  // counter, and notes.alert is not a numbered name.
  store_->ScanAlertFiles();
  const auto c = store_->Counts(0x0012AB34u);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->machine_name, "HOST-A");
  EXPECT_EQ(c->total[2], 2u);
  EXPECT_EQ(c->unread[2], 1u);
  EXPECT_EQ(c->total[0] + c->total[1], 0u);
  EXPECT_FALSE(store_->Counts(0));
}

// The counter file is not an alert and survives the purge. Three alerts used 0 to 2, so the next
// one is 3 although the folder holds no alerts, and an old path is not given to a new alert.
TEST_F(AlertStoreTest, PurgeDeletesEveryAlertAndClearsTheCounts) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(store_->WriteLocalAlert("P", 2, "S", "", nullptr, 0x31u, 0), 1);
  EXPECT_EQ(store_->PurgeAlerts(), 3);
  EXPECT_FALSE(fs::exists(alerts_dir_ + "/00000000.alert"));
  EXPECT_TRUE(fs::exists(alerts_dir_ + "/alert.count"));
  EXPECT_EQ(store_->PresenceMask(0x31u), 0u);
  // Numbering goes on after a purge.
  ASSERT_EQ(store_->WriteLocalAlert("P", 2, "S", "", nullptr, 0x31u, 0), 1);
  EXPECT_TRUE(fs::exists(alerts_dir_ + "/00000003.alert"));
}

// Add and Remove return 0 when the machine has an entry to work on, and kNoAlertCountEntry when it
// has none and cannot get one.
TEST(AlertCountTableTest, FullTableAndCountsThatNeverGoBelowZero) {
  AlertCountTable t;
  // Fills the whole table, leaving each machine with one unread information alert.
  for (uint32_t id = 1; id <= kAlertCountEntries; ++id) ASSERT_EQ(t.Add("m", id, 1, true), 0u);
  // With all entries taken a new machine is turned away, while the known ones keep theirs, as the
  // next line shows.
  EXPECT_EQ(t.Add("m", 5000, 1, true), kNoAlertCountEntry);
  EXPECT_EQ(t.Add("m", 5, 2, false), 0u);  // a known machine still counts
  EXPECT_EQ(t.Remove(5000, 1, true), kNoAlertCountEntry);
  EXPECT_EQ(t.PresenceMask(5000), 0u);
  // Machine 7 has an information alert but no critical one. The call still succeeds, and the
  // counts must stay at 0 instead of going below it.
  EXPECT_EQ(t.Remove(7, 3, true), 0u);  // nothing of that level: stays 0
  EXPECT_EQ(t.Find(7)->total[2], 0u);
  EXPECT_EQ(t.Find(7)->unread[2], 0u);
  // Machine 5 has one unread information alert (0x20) from the fill and one read warning (0x02)
  // added above.
  EXPECT_EQ(t.PresenceMask(5), 0x20u | 0x02u);
  t.Reset();
  EXPECT_EQ(t.size(), 0u);
}

// A level is a known word in any case or a whole decimal number, and 0 is a value, not a failure.
// A trailing blank, a sign or a number too large for the type is rejected.
TEST(AlertFilesTest, LevelsNamesAndCounter) {
  EXPECT_EQ(proto::parse_alert_level("Information"), 1u);
  EXPECT_EQ(proto::parse_alert_level("WARNING"), 2u);
  EXPECT_EQ(proto::parse_alert_level("0"), 0u);
  EXPECT_EQ(proto::parse_alert_level("5"), 5u);
  EXPECT_FALSE(proto::parse_alert_level("severe"));
  EXPECT_FALSE(proto::parse_alert_level("3 "));
  EXPECT_FALSE(proto::parse_alert_level("-1"));
  EXPECT_FALSE(proto::parse_alert_level("99999999999"));
  EXPECT_TRUE(proto::is_alert_file_name("0000ABCD.alert"));
  EXPECT_FALSE(proto::is_alert_file_name("0000abcd.alert"));
  EXPECT_FALSE(proto::is_alert_file_name("0000ABC.alert"));
  EXPECT_FALSE(proto::is_alert_file_name("0000ABCD.alert.rsp"));

  vr::testing::TempDir dir("vr-alert-count");
  EXPECT_EQ(proto::peek_alert_number(dir.path()), 0u);
  // Starts at 99 so that the 0 checked below must come from the call.
  uint32_t n = 99;
  ASSERT_TRUE(proto::take_alert_number(dir.path(), &n));
  EXPECT_EQ(n, 0u);
  // The counter is stored low byte first: FE FF FF 00 is 0x00FFFFFE, so the next number taken is
  // 0x00FFFFFF.
  ASSERT_TRUE(write_file_atomic(dir / "alert.count", std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0x00}));
  ASSERT_TRUE(proto::take_alert_number(dir.path(), &n));
  EXPECT_EQ(n, 0x00FFFFFFu);
  // Peeking gives the last number taken and does not move the counter. It gives 0 as well when
  // there is no file yet.
  EXPECT_EQ(proto::peek_alert_number(dir.path()), 0x00FFFFFFu);
  EXPECT_EQ(fs::file_size(dir / "alert.count"), 4u);
}

TEST(AlertFilesTest, WritersKilledBeforeTheyFinishedLeaveNothingAfterTheNextStart) {
  vr::testing::TempDir dir("vr-alert-unfinished");
  vr::testing::TempDir outside("vr-alert-outside");
  // Two names are those of an unfinished alert, 00000005.alert.tmp and 0000000A.alert.tmp. The
  // others differ in one point, such as the lower-case digit, the missing number or the finished
  // suffix, and have to stay.
  for (const char* name : {"00000005.alert.tmp", "0000000A.alert.tmp", "00000005.alert", "0000000a.alert.tmp",
                           "notes.tmp", "00000007.alert.rsp", "alert.count"}) {
    ASSERT_TRUE(write_file_atomic(dir / name, std::string("x"))) << name;
  }
  ASSERT_TRUE(write_file_atomic(outside / "kept", std::string("x")));
  // The name fits but the entry is a link, so it is passed over: the count stays at 2, and both
  // the link and its target remain.
  fs::create_symlink(outside / "kept", dir / "00000006.alert.tmp");
  EXPECT_EQ(proto::remove_unfinished_alert_files(dir.path()), 2);
  std::set<std::string> left;
  // Collected in a set because a directory is listed in no fixed order.
  for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"00000005.alert", "0000000a.alert.tmp", "notes.tmp", "00000007.alert.rsp",
                                         "alert.count", "00000006.alert.tmp"}));
  EXPECT_TRUE(fs::exists(outside / "kept"));
  // A missing folder counts as nothing to remove, not as an error.
  EXPECT_EQ(proto::remove_unfinished_alert_files(dir / "missing"), 0);
}

}  // namespace
}  // namespace vr::alerts
