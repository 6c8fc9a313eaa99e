// The e-mail settings page's rules without a display: reading the server's
// settings file, writing the console's, the checks before a save, and the
// address list model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QAbstractItemModelTester>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "console/settings/email_address_model.h"
#include "console/settings/email_settings.h"

namespace vr::console {
namespace {

// Builds a settings text with fixed From, Greetings, server and port, so that a test varies just
// its Mail entries. values[i] goes under number i, without gaps from Mail0000; a test of a gap
// appends its own line.
std::string mail_lines(const std::vector<std::string>& values) {
  std::string text = "[Alert]\nFrom = a@b.test\nGreetings = Hi\nSMTPServer = mail\nSMTPPort = 25\n";
  for (size_t i = 0; i < values.size(); ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "Mail%04u", static_cast<unsigned>(i));
    text += std::string(key) + " = " + values[i] + "\n";
  }
  return text;
}

std::vector<std::string> mail_values(const EmailSettings& s) {
  std::vector<std::string> out;
  for (const auto& [key, value] : EmailSettingsKeys(s)) {
    // rfind from position 0 tests the prefix alone. Joining key and value lets one comparison
    // cover numbering, order and content.
    if (key.rfind("Mail", 0) == 0) out.push_back(key + "=" + value);
  }
  return out;
}

// Each case goes from file lines to recipients, on to the saved entries and back to recipients.
// What is saved may differ from what was read: a missing level-0 entry is added, levels are
// reordered and unknown ones ("7", "3x") dropped, yet the recipients must come back unchanged.
TEST(EmailNetMailFileTest, EntriesMergeIntoRecipientsAndSaveBackInLevelOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> file;
    std::vector<EmailRecipient> rows;
    std::vector<std::string> saved;
  } const cases[] = {
      {"levels 3 and 1 of one address",
       {"ops@x.test;3", "ops@x.test;1"},
       {{"ops@x.test", kMailCritical | kMailInformation}},
       {"Mail0000=ops@x.test;0", "Mail0001=ops@x.test;3", "Mail0002=ops@x.test;1"}},
      {"an address without a level", {"ops@x.test;0"}, {{"ops@x.test", 0}}, {"Mail0000=ops@x.test;0"}},
      {"every level, in any order, and the level-0 entry",
       {"a@x.test;1", "a@x.test;0", "a@x.test;2", "a@x.test;3"},
       {{"a@x.test", kMailAllLevels}},
       {"Mail0000=a@x.test;0", "Mail0001=a@x.test;3", "Mail0002=a@x.test;2", "Mail0003=a@x.test;1"}},
      {"a value without ';' keeps its text as the address",
       {"plain@x.test"},
       {{"plain@x.test", 0}},
       {"Mail0000=plain@x.test;0"}},
      {"addresses differing in case are two recipients",
       {"Ops@x.test;3", "ops@x.test;2"},
       {{"Ops@x.test", kMailCritical}, {"ops@x.test", kMailWarning}},
       {"Mail0000=Ops@x.test;0", "Mail0001=Ops@x.test;3", "Mail0002=ops@x.test;0", "Mail0003=ops@x.test;2"}},
      {"the address ends at the first ';', the level follows the last",
       {"a@x.test;junk;2", "b@x.test;7", "c@x.test;3x"},
       {{"a@x.test", kMailWarning}, {"b@x.test", 0}, {"c@x.test", 0}},
       {"Mail0000=a@x.test;0", "Mail0001=a@x.test;2", "Mail0002=b@x.test;0", "Mail0003=c@x.test;0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EmailSettings s = ParseEmailSettingsText(mail_lines(c.file));
    EXPECT_EQ(s.recipients, c.rows);
    // In the first case the flags are 1 | 4 = 5, which become three entries: ";0", then ";3", then
    // ";1".
    EXPECT_EQ(mail_values(s), c.saved);
    // What is saved reads back as the same recipients.
    EXPECT_EQ(ParseEmailSettingsText(EmailSettingsText(s)).recipients, c.rows);
  }
}

TEST(EmailNetMailFileTest, ReadingStopsAtTheFirstGapAndAfter1024Entries) {
  std::string gap = mail_lines({"a@x.test;3"}) + "Mail0002 = b@x.test;3\n";
  EXPECT_EQ(ParseEmailSettingsText(gap).recipients, (std::vector<EmailRecipient>{{"a@x.test", kMailCritical}}));

  for (int n : {1024, 1025}) {
    SCOPED_TRACE(n);
    std::vector<std::string> values;
    // The addresses differ so that none merge, and level 0 costs one entry on saving. That makes
    // recipients, entries read and entries saved the same number.
    for (int i = 0; i < n; ++i) values.push_back("r" + std::to_string(i) + "@x.test;0");
    const EmailSettings s = ParseEmailSettingsText(mail_lines(values));
    // Fatal, because back() on the next line needs a non-empty list.
    ASSERT_EQ(s.recipients.size(), 1024u);
    EXPECT_EQ(s.recipients.back().address, "r1023@x.test");
    EXPECT_EQ(MailEntryCount(s), 1024);
    EXPECT_EQ(CheckEmailSettings(s), EmailCheck::kOk);
    // One level more needs a 1025th entry, which the reader would not read back.
    EmailSettings more = s;
    // A level comes on top of the recipient's level-0 entry: 1023 + 2 = 1025.
    more.recipients.back().flags = kMailWarning;
    EXPECT_EQ(MailEntryCount(more), 1025);
    EXPECT_EQ(CheckEmailSettings(more), EmailCheck::kTooManyEntries);
  }
}

TEST(EmailNetMailFileTest, SettingsAreReadWithTheirQuotesRemovedAndAFileWithoutThemIsRefused) {
  ::vr::testing::TempDir dir("emailnet_mail");
  const std::string path = dir.path() + "/alerts_email.dat";
  ASSERT_TRUE(write_file_atomic(path, std::string_view("[Alert]\nFrom\t= \"Alert Desk <d@x.test>\"\nGreetings\t= \"Hello there\"\n"
                                           "SMTPServer\t= mail.x.test\nSMTPPort\t= 2525\nMail0000\t= d@x.test;3\n")));
  EmailSettings s;
  ASSERT_TRUE(LoadEmailSettingsFile(path, &s));
  EXPECT_EQ(s.from, "Alert Desk <d@x.test>");
  EXPECT_EQ(s.greetings, "Hello there");
  EXPECT_EQ(s.smtp_server, "mail.x.test");
  EXPECT_EQ(s.smtp_port, "2525");
  EXPECT_EQ(s.recipients, (std::vector<EmailRecipient>{{"d@x.test", kMailCritical}}));

  // Holds the result of the good load, to show that each failed load leaves the whole struct as it
  // was.
  const EmailSettings before = s;
  // An empty file, text that is no ini, and ini text without an [Alert] section are refused alike.
  for (const char* bad : {"", "not an ini file\n", "[Other]\nFrom = a@b.test\n"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(write_file_atomic(path, std::string_view(bad)));
    EXPECT_FALSE(LoadEmailSettingsFile(path, &s));
    EXPECT_EQ(s, before);  // untouched
  }
  EXPECT_FALSE(LoadEmailSettingsFile(dir.path() + "/missing.dat", &s));
}

TEST(EmailNetMailFileTest, TheSavedFileMatchesItsGoldenCopyAndReadsBack) {
  EmailSettings s;
  // The value starts with quotes of its own; the comparison after loading shows that saving and
  // reading keep them.
  s.from = "\"Alert Desk\" <desk@x.test>";
  s.greetings = "Hello from the server";
  s.smtp_server = "mail.x.test";
  s.smtp_port = "25";
  // Two levels, none and one: 3 + 1 + 2 = 6 Mail entries.
  s.recipients = {{"ops@x.test", kMailCritical | kMailInformation}, {"boss@x.test", 0}, {"it@x.test", kMailWarning}};
  ::vr::testing::TempDir dir("emailnet_mail");
  const std::string path = dir.path() + "/email_settings.tmp";
  ASSERT_EQ(SaveEmailSettingsFile(path, s), 1);
  const auto written = read_text_file(path);
  ASSERT_TRUE(written);
  const auto golden = read_text_file(std::string(VR_GOLDEN_DIR) + "/email_settings.tmp");
  ASSERT_TRUE(golden);
  // Compared as whole texts, so a change to the order or spacing of the written file needs the
  // golden copy changed with it.
  EXPECT_EQ(*written, *golden);
  EmailSettings back;
  ASSERT_TRUE(LoadEmailSettingsFile(path, &back));
  EXPECT_EQ(back, s);
  // A refused save writes nothing.
  s.smtp_port = "0";
  EXPECT_EQ(SaveEmailSettingsFile(dir.path() + "/refused.tmp", s), 0);
  // Not even an empty file may be left behind.
  EXPECT_FALSE(read_text_file(dir.path() + "/refused.tmp"));
}

// The ports try both ends of the range, 1 and 65535, and the values just outside it. 9999999999
// does not fit in 32 bits but does fit the ten characters of the page's edit. `good` leaves
// Greetings empty, which the checks accept.
TEST(EmailNetMailFileTest, ChecksNameTheFieldAtFault) {
  EmailSettings good;
  good.from = "a@b.test";
  good.smtp_server = "mail";
  good.smtp_port = "25";
  good.recipients = {{"ops@x.test", kMailCritical}};
  struct Case {
    const char* what;
    std::function<void(EmailSettings&)> change;
    EmailCheck check;
    std::string field;
  } const cases[] = {
      {"port 25", [](EmailSettings& s) { s.smtp_port = "25"; }, EmailCheck::kOk, ""},
      {"port 65535", [](EmailSettings& s) { s.smtp_port = "65535"; }, EmailCheck::kOk, ""},
      {"port 1", [](EmailSettings& s) { s.smtp_port = "1"; }, EmailCheck::kOk, ""},
      {"empty port", [](EmailSettings& s) { s.smtp_port = ""; }, EmailCheck::kBadPort, "SMTP Port"},
      {"port 0", [](EmailSettings& s) { s.smtp_port = "0"; }, EmailCheck::kBadPort, "SMTP Port"},
      {"port 65536", [](EmailSettings& s) { s.smtp_port = "65536"; }, EmailCheck::kBadPort, "SMTP Port"},
      {"port 2a", [](EmailSettings& s) { s.smtp_port = "2a"; }, EmailCheck::kBadPort, "SMTP Port"},
      {"port with a blank", [](EmailSettings& s) { s.smtp_port = " 25"; }, EmailCheck::kBadPort, "SMTP Port"},
      {"port 9999999999", [](EmailSettings& s) { s.smtp_port = "9999999999"; }, EmailCheck::kBadPort, "SMTP Port"},
      {"an address with ';'", [](EmailSettings& s) { s.recipients.push_back({"x;y@z.test", 0}); },
       EmailCheck::kSemicolonAddress, "x;y@z.test"},
      {"a greeting over two lines", [](EmailSettings& s) { s.greetings = "Hi\nthere"; }, EmailCheck::kLineEnd,
       "Greetings"},
      {"a server name with CR", [](EmailSettings& s) { s.smtp_server = "mail\r"; }, EmailCheck::kLineEnd,
       "SMTP Server"},
      {"an address with a line end", [](EmailSettings& s) { s.recipients.push_back({"a@b\n", 0}); },
       EmailCheck::kLineEnd, "a@b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy per case, so that one case's fault does not carry over and hide the next one's.
    EmailSettings s = good;
    c.change(s);
    // The marker shows up a failure that does not set the name; for kOk the test makes no claim
    // about `field`.
    std::string field = "unset";
    EXPECT_EQ(CheckEmailSettings(s, &field), c.check);
    if (c.check != EmailCheck::kOk) {
      EXPECT_EQ(field, c.field);
      EXPECT_NE(EmailCheckText(c.check, field).find(c.check == EmailCheck::kTooManyEntries ? "1024" : field),
                std::string::npos);
    }
  }
}

// The rule is loose and goes by position: "desk.x@test" fails because its '.' stands before the
// '@', while "desk@test." passes with nothing after the '.'.
TEST(EmailNetMailFileTest, FromAddressesThatLookDoubtful) {
  struct Case {
    const char* from;
    bool valid;
  } const cases[] = {{"desk@x.test", true}, {"\"Desk\" <desk@x.test>", true}, {"a@b.c", true},
                     {"@x.test", false},    {"desk.x@test", false},            {"desk", false},
                     {"", false},           {"desk@test.", true}};
  for (const Case& c : cases) EXPECT_EQ(FromAddressLooksValid(c.from), c.valid) << c.from;
}

TEST(EmailNetAddressModelTest, AddRowLevelsMergesTogglesAndRemovals) {
  EmailAddressModel model;
  // Watches the model's signals and indexes from here on and aborts on an inconsistency, so the
  // changes below are checked beyond what the expectations say.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(model.rowCount(), 1);  // the add row alone
  EXPECT_TRUE(model.data(model.index(0, 0), Qt::DisplayRole).toString().contains("add a new email address"));
  EXPECT_FALSE(model.data(model.index(0, 1), EmailAddressModel::LevelRole).isValid());
  EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Warning");

  model.SetRecipients({{"a@x.test", kMailCritical}, {"b@x.test", 0}});
  // The result is the row, which is the recipient's index plus 1 because row 0 is the add row:
  // index 2 gives 3.
  EXPECT_EQ(model.AddAddress("A@x.test", kMailWarning), 3);  // another case: a new row
  EXPECT_EQ(model.AddAddress("a@x.test", kMailInformation), 1);  // the same address: merged
  EXPECT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.Recipients()[0].flags, kMailCritical | kMailInformation);
  // Column 3 is Information, which the merge added; column 2 is Warning, which this recipient
  // lacks.
  EXPECT_TRUE(model.data(model.index(1, 3), EmailAddressModel::LevelRole).toBool());
  EXPECT_FALSE(model.data(model.index(1, 2), EmailAddressModel::LevelRole).toBool());

  EXPECT_TRUE(model.ToggleLevel(2, 2));
  EXPECT_EQ(model.Recipients()[1].flags, kMailWarning);
  EXPECT_TRUE(model.ToggleLevel(2, 2));
  EXPECT_EQ(model.Recipients()[1].flags, 0u);
  EXPECT_FALSE(model.ToggleLevel(0, 1));  // the add row has no levels
  EXPECT_FALSE(model.ToggleLevel(1, 0));  // the address column is no level
  EXPECT_FALSE(model.ToggleLevel(9, 1));

  // The add row stays; rows given twice or out of range are passed over.
  EXPECT_EQ(model.RemoveRows({0, 3, 1, 3, 17}), 2);
  ASSERT_EQ(model.Recipients().size(), 1u);
  EXPECT_EQ(model.Recipients()[0].address, "b@x.test");
  EXPECT_EQ(model.rowCount(), 2);
}

// The centre is left + width / 2 without rounding: 100 + 37.5 = 137.5. Whole-number division would
// put it at 137, and x = 143 would then be exactly 6 off and miss.
TEST(EmailNetAddressModelTest, ALevelTogglesOnlyStrictlyWithinSixPixelsOfItsCentre) {
  struct Case {
    int x, left, width;
    bool hits;
  } const cases[] = {
      {137, 100, 75, true},   // centre 137.5
      {132, 100, 75, true},   // 5.5 off
      {131, 100, 75, false},  // 6.5 off
      {143, 100, 75, true},   // 5.5 off
      {144, 100, 75, false},  // 6.5 off
      {44, 0, 100, false},    // exactly 6 off: not strictly within
      {45, 0, 100, true},
      {56, 0, 100, false},
      {55, 0, 100, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EmailAddressModel::HitsLevel(c.x, c.left, c.width), c.hits) << c.x << " " << c.left << " " << c.width;
  }
}

}  // namespace
}  // namespace vr::console
