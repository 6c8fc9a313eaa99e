/*
 * Checks how the alert mail settings move between files and how one alert becomes mail text. The
 * settings live in the [Alert] section of the server's ini: they are loaded into an
 * AlertMailSettings, written out to a console file, and applied back from such a file through a
 * callback that loads, changes and saves the ini. The file tests work in a temporary folder and
 * compare whole file texts where the layout matters, so a change in key order, quoting or tabs
 * shows up as a failure. Loading and writing pick rules differently: loading takes every valid
 * mail key, writing stops at the first missing number.
 */
#include "server/mail/alert_mail_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/base/file_util.h"
#include "common/ini/ini_document.h"
#include "common/ini/ini_tree.h"
#include "server/mail/alert_mail_text.h"
#include "tests/e2e/harness/harness.h"

namespace vr::mail {
namespace {

// The settings change as the server makes it: load, change, save.
int change_file(const std::string& path, const std::function<bool(IniTreeDb&)>& fn) {
  auto db = IniTreeDb::Load(path);
  // A file that cannot be loaded gives 0 before the callback runs, so the callback may rely on
  // having a document.
  if (!db) return 0;
  // A callback that returns false skips the save, yet the result is still 1: it tells that the
  // file was reached, not that it was changed. The reason for a refusal has to travel through the
  // callback's own captures.
  if (!fn(*db)) return 1;
  return db->Save() == 0 ? 1 : 0;
}

// A rule value is "address;level", with anything after a second ";" ignored. Blanks around both
// parts are dropped, and the level is the number its text starts with: "3 critical" gives 3,
// "critical" alone is rejected. The level has no range check here, so 7 and -2 pass. An empty
// address or a missing level makes the value invalid.
TEST(AlertMailRules, ParseMailRule) {
  AlertMailSettings current;
  current.server = "mail.example.test";
  current.port = 2525;
  // Longer than a rule's address may be: of these 120 characters the expected address keeps the
  // first 99, and the rule stays valid.
  const std::string long_address(120, 'a');
  const struct {
    std::string value;
    int valid;
    int32_t level;
    std::string address;
  } cases[] = {
      {"admin@example.test;3", 1, 3, "admin@example.test"},
      {" admin@example.test ; 2", 1, 2, "admin@example.test"},
      {"a@b;1;extra", 1, 1, "a@b"},
      {"a@b;7", 1, 7, "a@b"},
      {"a@b;-2", 1, -2, "a@b"},
      {"a@b;3 critical", 1, 3, "a@b"},
      {long_address + ";2", 1, 2, std::string(99, 'a')},
      {"a@b", 0, 0, ""},
      {"a@b;", 0, 0, ""},
      {"a@b;critical", 0, 0, ""},
      {";3", 0, 0, ""},
  };
  for (const auto& c : cases) {
    AlertMailRule rule;
    ASSERT_EQ(ParseMailRule(c.value, current, &rule), c.valid) << c.value;
    // For a rejected value only the result counts; what the rule then holds is not checked.
    if (c.valid != 1) continue;
    EXPECT_EQ(rule.level, c.level) << c.value;
    EXPECT_EQ(rule.address, c.address) << c.value;
    // The value names no server or port, so both must have been copied from the current settings.
    EXPECT_EQ(rule.server, "mail.example.test");
    EXPECT_EQ(rule.port, 2525);
  }
}

// Rules come in the order of their lines, not sorted by name: MAILx, between Mail0000 and
// Mail0002, gives the second rule. The key match ignores case and needs no digits.
TEST(AlertMailRules, LoadReadsSettingsAndRulesInKeyOrder) {
  e2e::TempDir tmp("vr_mailrules");
  const std::string ini = tmp.sub("vrserver.ini");
  // Mail0002 has no level and is skipped without ending the rules, so Mail0003 still follows.
  // MaxDisplay also starts with "M" but is no rule, and the broken line under [NetFilters] comes
  // too late to spoil [Alert].
  ASSERT_TRUE(write_file_atomic(ini,
                                "[General]\nSelfCheck = 0\n\n[Alert]\nSMTPServer = 127.119.0.9\nSMTPPort = 2525\n"
                                "From = \"\"Alert Desk\" <vr@example.test>\"\nGreetings = \"Hello admins\"\n"
                                "Mail0000 = first@example.test;1\nMAILx = \"second@example.test;3\"\n"
                                "Mail0002 = broken-no-level\nMail0003 = third@example.test;1\nMaxDisplay = 1000\n\n"
                                "[NetFilters]\nbroken line without equals\n"));
  AlertMailSettings s;
  ASSERT_EQ(LoadAlertMailSettings(ini, s), 1);
  EXPECT_EQ(s.server, "127.119.0.9");
  EXPECT_EQ(s.port, 2525u);
  // Just the outermost pair of quotes is removed; the inner pair belongs to the display name and
  // has to survive for the sender to be parsed later.
  EXPECT_EQ(s.from, "\"Alert Desk\" <vr@example.test>");
  EXPECT_EQ(s.greetings, "Hello admins");
  ASSERT_EQ(s.rules.size(), 3u);
  EXPECT_EQ(s.rules[0].address, "first@example.test");
  EXPECT_EQ(s.rules[1].address, "second@example.test");
  EXPECT_EQ(s.rules[1].level, 3);
  EXPECT_EQ(s.rules[2].address, "third@example.test");
  for (const auto& r : s.rules) {
    EXPECT_EQ(r.server, "127.119.0.9");
    EXPECT_EQ(r.port, 2525);
  }
}

// What the typed reader makes of [Alert] in the server settings as operators
// and earlier versions wrote them.
TEST(AlertMailRules, TheTypedReaderOfTheServerSettings) {
  const struct {
    const char* what;
    const char* text;
    // A 0 does not mean that nothing was taken. The settings are read in the order server, port,
    // From, greetings, and reading stops at the first that fails: with the port written 00000025
    // the server is already "m.test" while the port is still 0 and the texts are empty.
    int loaded;
    const char* server;
    uint32_t port;
    const char* from;
    const char* greetings;
    // Every readable mail key counts, duplicates included: Mail0001 and mail0001 give two rules,
    // although for SMTPServer and SMTPPort the first line wins.
    size_t rules;
  } cases[] = {
      {"CR LF lines", "[Alert]\r\nSMTPServer = 10.0.0.5\r\nSMTPPort = 25\r\nFrom = a@b\r\nGreetings = \"hi\"\r\n"
       "Mail0000 = x@y;1\r\n", 1, "10.0.0.5", 25, "a@b", "hi", 1},
      {"an address in its written form", "[Alert]\nSMTPServer = 010.000.000.005\nSMTPPort = 25\nFrom = a@b\n"
       "Greetings = hi\n", 1, "10.0.0.5", 25, "a@b", "hi", 0},
      {"a server name of eight hex digits", "[Alert]\nSMTPServer = deadbeef\nSMTPPort = 25\nFrom = a@b\n"
       "Greetings = hi\n", 1, "DEADBEEF", 25, "a@b", "hi", 0},
      {"numbers as texts in their written forms", "[Alert]\nSMTPServer = \"m.test\"\nSMTPPort = 0025\nFrom = 0012\n"
       "Greetings = 7:5:3\n", 1, "m.test", 25, "12", "07:05:03", 0},
      {"a quote only at the start stays", "[Alert]\nSMTPServer = m.test\nSMTPPort = 25\nFrom = \"Desk\" <d@x>\n"
       "Greetings = \"open\n", 1, "m.test", 25, "\"Desk\" <d@x>", "\"open", 0},
      {"a port of eight digits is hexadecimal, not a port", "[Alert]\nSMTPServer = m.test\nSMTPPort = 00000025\n"
       "From = a@b\nGreetings = hi\n", 0, "m.test", 0, "", "", 0},
      {"a bad line in a section before it", "[General]\nbroken\n[Alert]\nSMTPServer = m.test\nSMTPPort = 25\n"
       "From = a@b\nGreetings = hi\n", 0, "", 0, "", "", 0},
      {"a bad line in a section after it", "[Alert]\nSMTPServer = m.test\nSMTPPort = 25\nFrom = a@b\n"
       "Greetings = hi\nMail0000 = x@y;2\n[NetFilters]\nbroken\n", 1, "m.test", 25, "a@b", "hi", 1},
      {"an empty value inside it", "[Alert]\nSMTPServer = m.test\nSMTPPort = 25\nFrom = a@b\nGreetings = hi\n"
       "MaxDisplay =\n", 0, "", 0, "", "", 0},
      {"the first of duplicate keys counts, every rule is read",
       "[Alert]\nSMTPServer = first.test\nSMTPServer = second.test\nSMTPPort = 25\nSMTPPort = 26\nFrom = a@b\n"
       "Greetings = hi\nMail0001 = x@y;1\nmail0001 = z@y;2\n", 1, "first.test", 25, "a@b", "hi", 2},
  };
  e2e::TempDir tmp("vr_mailrules");
  const std::string ini = tmp.sub("vrserver.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_file_atomic(ini, c.text));
    // A new object for each case, so that a field the load did not reach shows its default and not
    // the value of the case before.
    AlertMailSettings s;
    // Where the damage sits decides the result. A bad line before or inside [Alert] fails the load
    // with no setting taken, even when it is the last line of the section; a bad line in a later
    // section does no harm.
    EXPECT_EQ(LoadAlertMailSettings(ini, s), c.loaded);
    EXPECT_EQ(s.server, c.server);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.from, c.from);
    EXPECT_EQ(s.greetings, c.greetings);
    EXPECT_EQ(s.rules.size(), c.rules);
  }
}

// A load into settings already in use overwrites them one by one, with no rollback: a caller that
// gets 0 may hold a new server and port beside the old sender, greetings and rules.
TEST(AlertMailRules, AMissingSettingKeepsItAndWhatFollows) {
  e2e::TempDir tmp("vr_mailrules");
  const std::string ini = tmp.sub("vrserver.ini");
  AlertMailSettings s;
  s.server = "old.example.test";
  s.port = 25;
  s.from = "old@example.test";
  s.greetings = "Old greetings";
  // Stands for the rules in use. It must outlive the failed load, since rules are replaced only
  // after all four settings were read.
  s.rules.push_back(AlertMailRule{2, "old-admin@example.test", "old.example.test", 25});
  // The port is there, From is not: the server and port are taken, the rest stays.
  ASSERT_TRUE(write_file_atomic(ini, "[Alert]\nSMTPServer = new.example.test\nSMTPPort = 587\n"
                                     "Greetings = New\nMail0000 = new@example.test;3\n"));
  EXPECT_EQ(LoadAlertMailSettings(ini, s), 0);
  EXPECT_EQ(s.server, "new.example.test");
  EXPECT_EQ(s.port, 587u);
  EXPECT_EQ(s.from, "old@example.test");
  EXPECT_EQ(s.greetings, "Old greetings");
  ASSERT_EQ(s.rules.size(), 1u);
  EXPECT_EQ(s.rules[0].address, "old-admin@example.test");

  // No [Alert] or no file at all: nothing changes.
  ASSERT_TRUE(write_file_atomic(ini, "[General]\nSelfCheck = 0\n"));
  EXPECT_EQ(LoadAlertMailSettings(ini, s), 0);
  EXPECT_EQ(LoadAlertMailSettings(tmp.sub("missing.ini"), s), 0);
  EXPECT_EQ(s.server, "new.example.test");
  EXPECT_EQ(s.rules.size(), 1u);
}

// Key order, quoting and spacing differ on purpose from what the writer produces, so copied lines
// cannot pass for rewritten ones. Mail0002 is absent, which makes Mail0003 the rule behind the
// gap; MaxDisplay and the other sections are there to show what an apply leaves alone.
const char kServerIni[] =
    "[General]\nSelfCheck = 0\n\n[Security]\nEncryptedPassword = \"\"\n\n"
    "[Alert]\nSMTPServer=\"mail.example.test\"\nSMTPPort=25\nGreetings=\"Hello from the server\"\n"
    "From=\"\"Alert Desk\" <vr@example.test>\"\nMail0000 = one@example.test;1\nMail0001 = two@example.test;3\n"
    "Mail0003 = after-the-gap@example.test;2\nMaxDisplay = 1000\n\n"
    "[RspCleaner]\nDays = 7\n";

// Files that lack one of the four settings, and the result each gives.
const struct {
  const char* text;
  // From is looked for first: the file with only [General] lacks all four settings and reports
  // kMailSettingsNoFrom. The same table serves both the write and the apply, which must agree on
  // these results.
  int32_t result;
} kMissingSettings[] = {
    {"[Alert]\nGreetings = g\nSMTPServer = s\nSMTPPort = 25\nMail0000 = a@b;1\n", kMailSettingsNoFrom},
    {"[Alert]\nFrom = f\nSMTPServer = s\nSMTPPort = 25\n", kMailSettingsNoGreetings},
    {"[Alert]\nFrom = f\nGreetings = g\nSMTPPort = 25\n", kMailSettingsNoServer},
    {"[Alert]\nFrom = f\nGreetings = g\nSMTPServer = s\n", kMailSettingsNoPort},
    {"[General]\n", kMailSettingsNoFrom},
};

TEST(AlertMailSettingsFile, WriteKeepsTheRulesUpToTheFirstGap) {
  e2e::TempDir tmp("vr_mailfile");
  const std::string ini = tmp.sub("vrserver.ini");
  const std::string out = tmp.sub("alerts_email.dat");
  ASSERT_TRUE(write_file_atomic(ini, kServerIni));
  // Numbers are tried from Mail0000 upwards until one is missing. Here 0000 and 0001 are found and
  // 0002 is not, so 0003 is left out, although a load of the same ini would take it.
  ASSERT_EQ(WriteAlertMailSettingsFile(ini, out), kMailSettingsDone);
  EXPECT_EQ(e2e::read_text(out),
            "[Alert]\nFrom\t= \"\"Alert Desk\" <vr@example.test>\"\nGreetings\t= \"Hello from the server\"\n"
            "SMTPServer\t= mail.example.test\nSMTPPort\t= 25\nMail0000\t= one@example.test;1\n"
            "Mail0001\t= two@example.test;3\n");
  // The file reads back as the server reads its own settings.
  AlertMailSettings s;
  ASSERT_EQ(LoadAlertMailSettings(out, s), 1);
  EXPECT_EQ(s.from, "\"Alert Desk\" <vr@example.test>");
  EXPECT_EQ(s.rules.size(), 2u);
}

TEST(AlertMailSettingsFile, MissingSettingsGiveTheirResult) {
  e2e::TempDir tmp("vr_mailfile");
  const std::string ini = tmp.sub("vrserver.ini");
  const std::string out = tmp.sub("alerts_email.dat");
  for (const auto& c : kMissingSettings) {
    ASSERT_TRUE(write_file_atomic(ini, c.text));
    EXPECT_EQ(WriteAlertMailSettingsFile(ini, out), c.result) << c.text;
  }
  // An ini that cannot be read and an output that cannot be written share one result, so
  // kMailSettingsNoIni alone does not tell which side failed.
  EXPECT_EQ(WriteAlertMailSettingsFile(tmp.sub("missing.ini"), out), kMailSettingsNoIni);
  ASSERT_TRUE(write_file_atomic(ini, kServerIni));
  EXPECT_EQ(WriteAlertMailSettingsFile(ini, tmp.sub("no-such-folder/alerts_email.dat")), kMailSettingsNoIni);
}

TEST(AlertMailSettingsFile, ApplyReplacesTheMailKeysAndKeepsTheOthers) {
  e2e::TempDir tmp("vr_mailfile");
  const std::string ini = tmp.sub("vrserver.ini");
  const std::string console = tmp.sub("console.dat");
  ASSERT_TRUE(write_file_atomic(ini, kServerIni));
  ASSERT_TRUE(write_file_atomic(console, "[Alert]\nFrom = admin@example.test\nGreetings = \"Dear admin\"\n"
                                         "SMTPServer = 127.119.0.5\nSMTPPort = 2525\nMail0000 = a@example.test;3\n"
                                         "Mail0001 = b@example.test;1\nMail0003 = skipped@example.test;2\n"
                                         "Other = not copied\n"));
  // The apply never gets the path of the ini; it hands its change to this callback, which decides
  // which file is loaded and saved.
  const auto change = [&](const std::function<bool(IniTreeDb&)>& fn) { return change_file(ini, fn); };
  ASSERT_EQ(ApplyAlertMailSettingsFile(change, console), kMailSettingsDone);
  const std::string text = e2e::read_text(ini);
  // The old mail keys go first, Mail0003 behind the gap included, so no former recipient stays.
  // The new ones are written at the top of the section, while MaxDisplay keeps its own spelling.
  // From the console file Mail0003 is lost to the gap and "Other" because it is no mail key.
  EXPECT_EQ(text,
            "[General]\nSelfCheck = 0\n\n[Security]\nEncryptedPassword = \"\"\n\n"
            "[Alert]\nFrom\t= admin@example.test\nGreetings\t= \"Dear admin\"\nSMTPServer\t= 127.119.0.5\n"
            "SMTPPort\t= 2525\nMail0000\t= a@example.test;3\nMail0001\t= b@example.test;1\nMaxDisplay = 1000\n\n"
            "[RspCleaner]\nDays = 7\n");
  AlertMailSettings s;
  ASSERT_EQ(LoadAlertMailSettings(ini, s), 1);
  EXPECT_EQ(s.server, "127.119.0.5");
  ASSERT_EQ(s.rules.size(), 2u);
  EXPECT_EQ(s.rules[0].level, 3);

  // Write then apply gives the same section back.
  const std::string round = tmp.sub("round.dat");
  ASSERT_EQ(WriteAlertMailSettingsFile(ini, round), kMailSettingsDone);
  ASSERT_EQ(ApplyAlertMailSettingsFile(change, round), kMailSettingsDone);
  // Equal to the byte, so repeated write and apply rounds do not add quotes, blanks or keys.
  EXPECT_EQ(e2e::read_text(ini), text);
}

TEST(AlertMailSettingsFile, AFailedApplyLeavesTheFileAsItWas) {
  e2e::TempDir tmp("vr_mailfile");
  const std::string ini = tmp.sub("vrserver.ini");
  const std::string console = tmp.sub("console.dat");
  ASSERT_TRUE(write_file_atomic(ini, kServerIni));
  const auto change = [&](const std::function<bool(IniTreeDb&)>& fn) { return change_file(ini, fn); };
  for (const auto& c : kMissingSettings) {
    ASSERT_TRUE(write_file_atomic(console, c.text));
    EXPECT_EQ(ApplyAlertMailSettingsFile(change, console), c.result) << c.text;
    // All four settings must be checked before anything reaches the disk. The ini is not written
    // again between the cases, so damage done by one would show in the next ones too.
    EXPECT_EQ(e2e::read_text(ini), kServerIni);
  }
  // A missing console file has its own result, unlike a missing ini, so the two ends of an apply
  // can be told apart.
  EXPECT_EQ(ApplyAlertMailSettingsFile(change, tmp.sub("missing.dat")), kMailSettingsNoFile);
  EXPECT_EQ(e2e::read_text(ini), kServerIni);
  const auto no_ini = [&](const std::function<bool(IniTreeDb&)>& fn) { return change_file(tmp.sub("none.ini"), fn); };
  // Complete settings, so that the result below can come only from the ini that does not exist. It
  // has no rules either, which is allowed.
  ASSERT_TRUE(write_file_atomic(console, "[Alert]\nFrom = f\nGreetings = g\nSMTPServer = s\nSMTPPort = 25\n"));
  EXPECT_EQ(ApplyAlertMailSettingsFile(no_ini, console), kMailSettingsNoIni);
}

TEST(SecurityAlertMailSettings, QuotedSendersRoundTripAndASaveKeepsWhatItDoesNotSet) {
  // The From value as the console's file holds it, and what the server then mails with.
  const struct {
    const char* what;
    const char* line;  // the From line of the console's file
    const char* from;  // the setting read back from vrserver.ini
  } cases[] = {
      {"a display name in quotes, written plain", "From = \"Alert Desk\" <desk@x.test>",
       "\"Alert Desk\" <desk@x.test>"},
      {"the same, written in an enclosing pair", "From\t= \"\"Alert Desk\" <desk@x.test>\"",
       "\"Alert Desk\" <desk@x.test>"},
      {"an address alone", "From = desk@x.test", "desk@x.test"},
      {"an address in brackets", "From = <desk@x.test>", "<desk@x.test>"},
      {"a name without quotes", "From = \"Alert  Desk <desk@x.test>\"", "Alert  Desk <desk@x.test>"},
  };
  e2e::TempDir tmp("vr_mailfile");
  const std::string ini = tmp.sub("vrserver.ini");
  const std::string console = tmp.sub("console.dat");
  const auto change = [&](const std::function<bool(IniTreeDb&)>& fn) { return change_file(ini, fn); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restored for each case, as the apply of the previous one has changed it.
    ASSERT_TRUE(write_file_atomic(ini, kServerIni));
    ASSERT_TRUE(write_file_atomic(console, std::string("[Alert]\n") + c.line +
                                               "\nGreetings = hi\nSMTPServer = 127.119.0.5\nSMTPPort = 25\n"));
    ASSERT_EQ(ApplyAlertMailSettingsFile(change, console), kMailSettingsDone);
    AlertMailSettings s;
    ASSERT_EQ(LoadAlertMailSettings(ini, s), 1);
    EXPECT_EQ(s.from, c.from);
    // The console's copy carries the same value, and applying it changes nothing.
    const std::string before = e2e::read_text(ini);
    ASSERT_EQ(WriteAlertMailSettingsFile(ini, tmp.sub("copy.dat")), kMailSettingsDone);
    auto copy = IniTreeDb::Load(tmp.sub("copy.dat"));
    ASSERT_TRUE(copy);
    std::string from;
    // Read through the ini tree instead of the settings loader, so the check does not depend on
    // the loader undoing the quotes in its own way.
    ASSERT_EQ(copy->GetValue("Alert", "From", from), 1);
    EXPECT_EQ(from, c.from);
    ASSERT_EQ(ApplyAlertMailSettingsFile(change, tmp.sub("copy.dat")), kMailSettingsDone);
    EXPECT_EQ(e2e::read_text(ini), before);
    // Keys the console does not set stay where they were.
    auto db = IniTreeDb::Load(ini);
    ASSERT_TRUE(db);
    int32_t max_display = 0;
    EXPECT_EQ(db->GetValue("Alert", "MaxDisplay", max_display), 1);
    EXPECT_EQ(max_display, 1000);
    // The variable is reused just to receive the number; only the presence of the key is checked.
    EXPECT_EQ(db->GetValue("RspCleaner", "Days", max_display), 1);
  }
}

// The text of one alert as the mail shows it.
TEST(AlertMailText, GoldenText) {
  // The alert texts are loaded under their own value rule, and both documents of this test need
  // the same one.
  const IniLoadOptions alerts = IniLoadOptions::ForRule(IniValueRule::kAlerts);
  IniDocument f;
  ASSERT_EQ(f.LoadText("[General]\r\nMachine_IP = 10.0.0.7\r\nMachine_ID = 0A0B0C0D\r\n"
                       "Machine_name = \"PC-01\"\r\nProduct_name = \"Vestrel Antivirus\"\r\n"
                       "Date = 03/04/2026\r\nTime = 09:05:07\r\n\r\n"
                       "[Alert]\r\nLevel = critical\r\nSubject = \"Virus found\"\r\n"
                       "Line0000 = \"File c:/eicar.com\"\r\nValue0001 = \"deleted\"\r\nOther = \"not shown\"\r\n"
                       "LINE0002 = 42\r\n\r\n"
                       "[Scan]\r\nName = \"Scan details\"\r\nValue0 = \"engine 5\"\r\nCount = 3\r\n"
                       "value1 = \"signatures 2026-04-03\"\r\n\r\n"
                       "[SUMMARY_1]\r\nName = \"Summary\"\r\nValue0 = \"never shown\"\r\n\r\n"
                       "[NoName]\r\nValue0 = \"never shown either\"\r\n\r\n"
                       "[EmptyPart]\r\nName = \"No values\"\r\n\r\n"
                       "[Extra]\r\nReadByUser = 0\r\n\r\n",
                       nullptr, alerts),
            kIniOk);
  const auto text = BuildAlertMailText(f, "This is an automated alert", 3, "127.119.0.2");
  ASSERT_TRUE(text);
  // The first two parts of the date are swapped, 03/04/2026 to 04/03/2026. From [Alert] only the
  // numbered Line and Value keys are shown, in any case. Another section needs both a Name and
  // numbered values, which leaves out NoName and EmptyPart; SUMMARY_1 has both and is still left
  // out. The mixed line ends are part of the expected text; SmtpClient turns each into CR LF when
  // it sends a body.
  EXPECT_EQ(*text,
            "This is an automated alert\n"
            "Product = Vestrel Antivirus\n"
            "Alert Level = 3\n"
            "Machine name = PC-01(127.119.0.2)\n"
            "Date =  04/03/2026 (09:05:07)\n"
            "---------------------------------\r\n"
            "\nFile c:/eicar.com"
            "\ndeleted"
            "\n42"
            "\nScan details\n"
            "      engine 5\n"
            "      signatures 2026-04-03\n");

  IniDocument partial;
  ASSERT_EQ(partial.LoadText("[General]\r\nMachine_name = \"PC-01\"\r\nDate = 03/04/2026\r\nTime = 09:05:07\r\n",
                             nullptr, alerts),
            kIniOk);
  // Without the product name, among other things, the result is no text at all instead of a mail
  // with gaps, so the caller has to test it before use.
  EXPECT_FALSE(BuildAlertMailText(partial, "g", 1, "127.0.0.1"));
}

}  // namespace
}  // namespace vr::mail
