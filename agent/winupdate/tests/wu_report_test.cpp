// The Automatic Updates report: a golden result for a full policy, a log and a
// two-item history; which parts the policy and the task's settings leave out;
// the "N/A" forms; the history's items.
#include "agent/winupdate/wu_report.h"

#include <gtest/gtest.h>

#include "agent/winupdate/tests/wu_fixture.h"
#include "agent/winupdate/wu_history.h"
#include "agent/winupdate/wu_texts.h"

namespace vr::agent::winupdate {
namespace {

const char* const kHistory = R"xml(<?xml version="1.0" encoding="utf-8"?>
<History>
  <ItemStatus timestamp="2026-11-30T10:20:30" xmlns="">
    <Identity name="Update for the shell (KB100001)" itemID="1">
      <PublisherName>the maker</PublisherName>
    </Identity>
    <Description priority="2">
      <Size>  1234567 </Size>
      <DescriptionText>
        <Title>Update for the shell</Title>
        <Eula>accept it</Eula>
      </DescriptionText>
    </Description>
    <Platform name="x86"><ProcessorArchitecture>x86</ProcessorArchitecture><Version major="5"/></Platform>
    <InstallStatus value="COMPLETE" needsReboot="true"/>
    <Client>Windows Update</Client>
  </ItemStatus>
  <!-- a second item whose title runs over three lines -->
  <ItemStatus timestamp="2026-12-01T08:00:00">
    <Identity name="Security update"/>
    <Description priority="1"><DescriptionText><Title>Security
[General]
Status = broken</Title></DescriptionText></Description>
    <InstallStatus value="FAILED" needsReboot="false"/>
  </ItemStatus>
</History>
)xml";

const char* const kLog =
    "2026-12-01 07:59:00:001 1 2 Agent * starting\r\n"
    "2026-12-01 08:15:02:123 1 2 Setup * Downloaded iuident.cab from the server\r\n"
    "2026-12-01 08:15:09:000 1 2 Agent * done\r\n";

// A machine with a full policy, the update log and the history.
struct FullMachine : SimMachine {
  FullMachine() {
    const struct {
      const char* name;
      uint32_t value;
    } dwords[] = {{"NoAutoUpdate", 0}, {"UseWUServer", 1}, {"ScheduledInstallDay", 3}, {"ScheduledInstallTime", 4},
                  {"AUOptions", 4}, {"RescheduleWaitTime", 15}, {"NoAutoRebootWithLoggedOnUsers", 1}};
    for (const auto& d : dwords) EXPECT_TRUE(plain.set_dword(kAuKey, d.name, d.value));
    EXPECT_TRUE(plain.set_string(kWuPolicyKey, "WUServer", "http://updates.example"));
    EXPECT_TRUE(plain.set_string(kWuPolicyKey, "WUStatusServer", "http://stats.example"));
    EXPECT_TRUE(plain.set_string(kCurrentVersionKey, "ProgramFilesDir", root.path() + "\\Program Files"));
    put("Windows/Windows Update.log", kLog);
    put("Program Files/WindowsUpdate/V4/iuhist.xml", kHistory);
  }
  std::string report(const std::string& settings, std::string* result = nullptr) {
    std::string out;
    const std::string r = ReportWindowsUpdateSettings(machine, *task_with(settings), &out);
    if (result) *result = r;
    return out;
  }
};

std::string golden(const char* name) {
  return read_text_file(std::string(VR_WU_GOLDEN_DIR) + "/" + name).value_or("(missing)");
}

TEST(WuReportTest, GoldenResultOfAFullPolicy) {
  FullMachine m;
  std::string result;
  EXPECT_EQ(m.report("DisplaySettings = 1\nExpire = 10\nListUpdates = 1\n", &result), golden("full_report.txt"));
  EXPECT_EQ(result, "Success");
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(WuReportTest, PolicyAndSettingsChooseTheParts) {
  const struct {
    const char* what;
    uint32_t no_auto_update;
    const char* settings;
    bool settings_sections, last_check, history;
  } cases[] = {
      {"updates off: only the history", 1, "ListUpdates = 1\n", false, false, true},
      {"updates off, no list: nothing", 1, "", false, false, false},
      {"display 2 skips only the settings", 0, "DisplaySettings = 2\nListUpdates = 1\n", false, true, true},
      {"display 0 skips settings and last check", 0, "DisplaySettings = 0\nListUpdates = 1\n", false, false, true},
      {"defaults: settings and last check, no list", 0, "", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FullMachine m;
    ASSERT_TRUE(m.plain.set_dword(kAuKey, "NoAutoUpdate", c.no_auto_update));
    std::string result;
    const std::string out = m.report(c.settings, &result);
    EXPECT_EQ(result, "Success");
    EXPECT_EQ(count(out, "\n[AutoUpdate]\n"), c.settings_sections ? 1u : 0u);
    EXPECT_EQ(count(out, "\n[Force reboot after install]\n"), c.settings_sections ? 1u : 0u);
    EXPECT_EQ(count(out, "\n[Last check]\n"), c.last_check ? 1u : 0u);
    EXPECT_EQ(count(out, "[SUMMARY_"), c.last_check ? 4u : 0u);
    EXPECT_EQ(count(out, "[WUI_List]"), c.history ? 1u : 0u);
    EXPECT_EQ(count(out, "[WUI_Report]"), c.history ? 2u : 0u);
  }
}

TEST(WuReportTest, AnEmptyPolicyShowsNotAvailableAndTheDefaultDate) {
  SimMachine m;
  ASSERT_TRUE(m.plain.create_key(kAuKey));
  std::string out;
  EXPECT_EQ(ReportWindowsUpdateSettings(m.machine, *task_with("Expire = 0\n"), &out), "Success");
  const std::string na_settings =
      "\n[AutoUpdate]\nName = Automatic Updates enabled\nValue = N/A\n"
      "\n[UseWUServer]\nName = Use an intranet update server\nValue = N/A\n"
      "\n[WUServer]\nName = Update server\nValue = N/A\n"
      "\n[WUStatusServer]\nName = Statistics server\nValue = N/A\n"
      "\n[Scheduled install day]\nName = Scheduled install day\nValue = N/A\n"
      "\n[Scheduled install time]\nName = Scheduled install time\nValue = N/A\n"
      "\n[Automatic Updates options]\nName = Automatic Updates options\nValue = N/A\n"
      "[RescheduleWaitTime]\nName = Reschedule wait time (minutes)\nValue = N/A\n"
      "\n[Force reboot after install]\nName = Force reboot after install\nValue = N/A\n"
      "\n[Last check]\nName = Last check\nValue = N/A\n";
  EXPECT_EQ(out.substr(0, na_settings.size()), na_settings);
  // No log: the summaries carry the default date; an Expire below 1 is 7 days.
  EXPECT_NE(out.find("\n[SUMMARY_Checked_computers_number]\n"
                     "Name = Computers that have checked/applied updates in the last 7 days\n"
                     "Value = 01/01/1970\nExpire = 7\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("ChartDate = 01/01/1970\nChartExpire = 7\n"), std::string::npos);
}

TEST(WuReportTest, ServerNamesOnlyWhileTheIntranetServerIsUsed) {
  FullMachine m;
  ASSERT_TRUE(m.plain.set_dword(kAuKey, "UseWUServer", 0));
  const std::string out = m.report("");
  EXPECT_NE(out.find("\n[UseWUServer]\nName = Use an intranet update server\nValue = no\n"
                     "\n[WUServer]\nName = Update server\nValue = N/A\n"
                     "\n[WUStatusServer]\nName = Statistics server\nValue = N/A\n"),
            std::string::npos)
      << out;
}

TEST(WuReportTest, WithoutWindowsOrPolicyKeyNothingIsWritten) {
  SimMachine not_windows(nullptr);
  ASSERT_TRUE(not_windows.plain.create_key(kAuKey));
  std::string out;
  EXPECT_EQ(ReportWindowsUpdateSettings(not_windows.machine, *task_with(""), &out), wu_text(kTxtUnsupportedOs));
  SimMachine no_key;
  EXPECT_EQ(ReportWindowsUpdateSettings(no_key.machine, *task_with("ListUpdates = 1\n"), &out),
            wu_text(kTxtAuKeyNotOpened));
  EXPECT_EQ(out, "");
}

TEST(WuHistoryTest, ItemTexts) {
  vr::testing::TempDir dir("vrwuhist");
  const struct {
    const char* what;
    std::string xml;
    std::string description;
    std::string name;
  } cases[] = {
      {"a title of blanks only",
       "<h><itemStatus><identity name='n'/><description><descriptionText><title> \t\n </title>"
       "</descriptionText></description></itemStatus></h>",
       "", "n"},
      // Elements out of their place change nothing: a title directly in the item.
      {"a misplaced title", "<h><itemStatus><title>stray</title><identity name='n'/></itemStatus></h>", "", "n"},
      {"a line break in an attribute", "<h><itemStatus><identity name='one&#10;[two]'/></itemStatus></h>", "",
       "one [two]"},
      {"a name over 1023 bytes is cut on a character boundary",
       "<h><itemStatus><identity name='" + std::string(1022, 'a') + "\xC3\xA9'/></itemStatus></h>", "",
       std::string(1022, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_file_atomic(dir / "h.xml", c.xml));
    WuHistoryHandler h;
    std::string out;
    EXPECT_EQ(h.WriteHistory(&out, dir / "h.xml"), kXmlOk);
    EXPECT_NE(out.find("\n[WUI_Description]\nExclude = 1\nName = Description\nValue = \"" + c.description + "\"\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Value0001 = \"" + c.name + "\"\n"), std::string::npos) << out;
  }
}

TEST(WuHistoryTest, AMissingOrBrokenHistoryKeepsTheHeaderAndTheItemsBefore) {
  vr::testing::TempDir dir("vrwuhist");
  WuHistoryHandler h;
  std::string out;
  EXPECT_EQ(h.WriteHistory(&out, dir / "missing.xml"), kXmlCannotOpenFile);
  EXPECT_EQ(count(out, "[WUI_List]"), 1u);
  ASSERT_TRUE(write_file_atomic(dir / "h.xml", "<h><itemStatus><identity name='a'/></itemStatus><itemStatus><x></h>"));
  out.clear();
  EXPECT_EQ(h.WriteHistory(&out, dir / "h.xml"), kXmlParseError);
  EXPECT_EQ(count(out, "[WUI_Report]"), 1u);
}

}  // namespace
}  // namespace vr::agent::winupdate
