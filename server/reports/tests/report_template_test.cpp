// Merging result files into a report: the result code of every check in both
// modes, what a merged result adds to the report, the date rules, the chart
// sections and the totals.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "server/reports/report_template.h"

namespace vr::reports {
namespace {

// Each test builds the text of a result file, writes it to a temporary folder, merges it into a
// report that already has its header, and compares the returned code or the saved report text. The
// fixture supplies the files and the reports, while a small in-memory register stands in for the
// known machines. The header has to be written before a merge, because merging refuses a report
// that lacks its sections. Since a merge changes the report, a case that must not see earlier
// results starts from a new one.
constexpr uint32_t kKnownId = 0x11;
constexpr uint32_t kOtherKnownId = 0x12;

MachineLookup fixture_register() {
  return [](uint32_t id) -> std::optional<KnownMachine> {
    if (id == kKnownId) return KnownMachine{"PC-ONE", 0x7F010203};
    if (id == kOtherKnownId) return KnownMachine{"PC-TWO", 0x0A000002};
    return std::nullopt;
  };
}

// A result file: [General] from the default keys with `changes` applied (an
// empty value removes the key), then `body`.
std::string result_text(const std::map<std::string, std::string>& changes = {},
                        const std::string& body = "[Scan]\nName = \"Scan results\"\nValue = 5\n") {
  // The values carry their own quotes because a value's written form decides its type: "\"5\""
  // would be text and "5" a number. A vector of pairs keeps the keys in this order, which a map
  // would sort.
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {"Machine_ID", "00000011"}, {"Machine_IP", "127.1.2.3"},   {"Machine_name", "\"from-file\""},
      {"Template", "\"Scan\""},   {"Date", "03/04/2007"},        {"Time", "10:00:00"},
      {"Status", "\"finished\""}};
  std::string out = "[General]\n";
  for (const auto& [key, value] : defaults) {
    // Only the default keys are looked up, so a change under any other key has no effect;
    // additional content has to come through `body`.
    auto it = changes.find(key);
    const std::string v = it == changes.end() ? value : it->second;
    if (!v.empty()) out += key + " = " + v + "\n";
  }
  return out + "\n" + body;
}

class ReportTemplateTest : public ::testing::Test {
 protected:
  // The period is the whole of March 2007, so the default result of 03/04/2007 10:00:00 lies
  // inside it. The fields are set before WriteReportHeader, which writes the period, template and
  // description into [General]. An empty `selected` leaves the choice of machines open: the
  // default result merges without being listed. EXPECT is used because gtest's ASSERT macros need
  // a function that returns void.
  std::unique_ptr<ReportTemplate> report(bool strict, std::vector<uint32_t> selected = {}) {
    auto r = std::make_unique<ReportTemplate>(fixture_register());
    r->period_start = {{3, 1, 2007}, {0, 0, 0}};
    r->period_end = {{3, 31, 2007}, {23, 59, 59}};
    r->template_name = "Scan";
    r->description = "March";
    r->selected_machines = std::move(selected);
    r->strict = strict;
    EXPECT_EQ(r->WriteReportHeader(), 0);
    return r;
  }
  // The counter gives each call a new name (r1.rsp, r2.rsp and so on), so several results can
  // exist side by side within one test.
  std::string file(const std::string& text) {
    const std::string path = dir_ / ("r" + std::to_string(++files_) + ".rsp");
    EXPECT_TRUE(write_file_atomic(path, text));
    return path;
  }
  testing::TempDir dir_{"vr_report_template"};
  int files_ = 0;
};

TEST_F(ReportTemplateTest, EveryCheckGivesItsCodeInBothModes) {
  struct Case {
    const char* what;
    std::string text;
    int strict;
    int loose;
    std::vector<uint32_t> selected = {};
  };
  // The length is given explicitly because the constructor would otherwise stop at the first NUL:
  // 10 bytes of section line, 22 of the Machine_ID line and 3 binary bytes make 35.
  const std::string binary("[General]\nMachine_ID = 00000011\n\0\x01\x02", 35);
  // The two numbers are the strict code and the newest-result code. Status, template and period
  // matter only in strict mode, while a missing id, an unreadable date or an unselected machine is
  // refused in both. Machine_ID = 17 equals 0x11 in value but still gives 15, because an id must
  // have the eight-digit hex form. Both ends of the period are inclusive, and the 2008 case fails
  // if month and day are compared before the year.
  const std::vector<Case> cases = {
      {"a finished result in the period", result_text(), 0, 0},
      {"Status \"Finished\"", result_text({{"Status", "\"Finished\""}}), 0, 0},
      {"Status \"running\"", result_text({{"Status", "\"running\""}}), 13, 0},
      {"no Status", result_text({{"Status", ""}}), 13, 0},
      {"Status a number", result_text({{"Status", "5"}}), 15, 0},
      {"no Machine_ID", result_text({{"Machine_ID", ""}}), 11, 11},
      {"Machine_ID a signed number", result_text({{"Machine_ID", "17"}}), 15, 15},
      {"machine unknown to the register, with Machine_name", result_text({{"Machine_ID", "000000AA"}}), 0, 0},
      {"machine unknown, without Machine_name",
       result_text({{"Machine_ID", "000000AA"}, {"Machine_name", ""}}), 16, 16},
      {"another template", result_text({{"Template", "\"Inventory\""}}), 12, 0},
      {"template in other case", result_text({{"Template", "\"SCAN\""}}), 0, 0},
      {"no Template", result_text({{"Template", ""}}), 12, 0},
      {"no Date", result_text({{"Date", ""}}), 10, 10},
      {"Time not a time", result_text({{"Time", "\"ten\""}}), 10, 10},
      {"before the period", result_text({{"Date", "02/28/2007"}, {"Time", "23:59:59"}}), 10, 0},
      {"exactly at the start", result_text({{"Date", "03/01/2007"}, {"Time", "00:00:00"}}), 0, 0},
      {"exactly at the end", result_text({{"Date", "03/31/2007"}, {"Time", "23:59:59"}}), 0, 0},
      {"one second after the end", result_text({{"Date", "04/01/2007"}, {"Time", "00:00:00"}}), 10, 0},
      {"a later year with an earlier month", result_text({{"Date", "01/15/2008"}}), 10, 0},
      {"machine not selected", result_text(), 11, 11, {kOtherKnownId}},
      {"machine selected", result_text(), 0, 0, {kOtherKnownId, kKnownId}},
      {"a section name the report cannot hold",
       result_text({}, "[Scan=1]\nValue = 1\n"), 14, 14},
      {"no [General]", "[Scan]\nValue = 5\n", 17, 17},
      {"cut short inside a key name", result_text().substr(0, 20), 17, 17},
      {"binary bytes", binary, 17, 17},
      {"empty file", "", 17, 17},
  };
  for (const auto& c : cases) {
    for (bool strict : {true, false}) {
      // A new report for each mode keeps sections left by an earlier merge from influencing the
      // next code.
      auto r = report(strict, c.selected);
      EXPECT_EQ(r->MergeResultIntoReport(file(c.text)), strict ? c.strict : c.loose)
          << c.what << (strict ? " (strict)" : " (newest-result mode)");
    }
  }
  // A missing file cannot be loaded.
  EXPECT_EQ(report(true)->MergeResultIntoReport(dir_ / "missing.rsp"), kMergeBadFormat);
}

TEST_F(ReportTemplateTest, AReportWithoutItsSectionsRefusesEveryResult) {
  for (bool strict : {true, false}) {
    auto r = report(strict);
    ASSERT_EQ(r->RemoveSection(r->FindSection("Machines")), 0);
    EXPECT_EQ(r->MergeResultIntoReport(file(result_text())), kMergeBadReport);
    // A second report is needed so that [Machines] is still present and the code can only come
    // from the missing [ReportSection].
    auto s = report(strict);
    ASSERT_EQ(s->RemoveSection(s->FindSection("ReportSection")), 0);
    EXPECT_EQ(s->MergeResultIntoReport(file(result_text())), kMergeBadFormat);
  }
  // Without the strict checks the report is looked at first: one without a
  // header refuses even a result that fails its checks.
  ReportTemplate empty(fixture_register());
  // This result alone would give 11 for its missing Machine_ID. Getting kMergeBadFormat instead
  // shows that the report's own state is checked before the result's.
  EXPECT_EQ(empty.MergeResultIntoReport(file(result_text({{"Machine_ID", ""}}))), kMergeBadFormat);
}

// Compares the complete saved text, so an extra key, a lost value or a changed order fails the
// test as well. Both modes must produce the same report here.
TEST_F(ReportTemplateTest, TwoResultsOfOneMachineShareOneSectionWithStampedValues) {
  for (bool strict : {true, false}) {
    auto r = report(strict);
    // The lower-case value1 is taken like Value, Other is dropped, and the section with Exclude =
    // 1 leaves no trace in the report, not even in [ReportSection].
    const std::string first =
        result_text({}, "[Scan]\nName = \"Scan results\"\nValue = 5\nvalue1 = 10.0.0.1\nOther = 3\n"
                        "[Skipped]\nExclude = 1\nValue = 9\n");
    const std::string second = result_text(
        {{"Date", "03/05/2007"}, {"Time", "11:30:00"}},
        "[Scan]\nName = \"Another title\"\nValue = \"clean\"\nValueB = 03/02/2007\nValueC = 12:01:02\n"
        "ValueD = FFFFFFFF\n");
    ASSERT_EQ(r->MergeResultIntoReport(file(first)), 0);
    ASSERT_EQ(r->MergeResultIntoReport(file(second)), 0);
    const std::string text = r->SaveText();
    // A value's key is its result's date and time run together: 03/04/2007 10:00:00 becomes
    // 03042007100000. Values of one result therefore share a key, and the duplicates must all
    // survive in file order. The first title stays although the second result brings another, the
    // register's name wins over "from-file", and the hex value FFFFFFFF is saved as the unsigned
    // decimal 4294967295.
    const std::string expected =
        "\n[General]\nStartDate = 03/01/2007\nStartTime = 00:00:00\nEndDate = 03/31/2007\n"
        "EndTime = 23:59:59\nTemplate = \"Scan\"\nDescription = \"March\"\n"
        "\n[Machines]\nPC-ONE = 127.1.2.3\n"
        "\n[ReportSection]\nScan = \"Scan results\"\n"
        "\n[Scan.PC-ONE]\n"
        "03042007100000 = 5\n03042007100000 = 10.0.0.1\n"
        "03052007113000 = \"clean\"\n03052007113000 = 03/02/2007\n03052007113000 = 12:01:02\n"
        "03052007113000 = 4294967295\n";
    EXPECT_EQ(text, expected) << (strict ? "strict" : "newest-result mode");
  }
}

TEST_F(ReportTemplateTest, MachinesOfTheRegisterAndOfTheFileGetTheirOwnSections) {
  auto r = report(false);
  ASSERT_EQ(r->MergeResultIntoReport(file(result_text())), 0);
  ASSERT_EQ(r->MergeResultIntoReport(file(result_text({{"Machine_ID", "000000AA"}}))), 0);
  ASSERT_EQ(r->MergeResultIntoReport(file(result_text({{"Machine_ID", "00000012"}}))), 0);
  const std::string text = r->SaveText();
  EXPECT_NE(text.find("[Machines]\nPC-ONE = 127.1.2.3\nfrom-file = 0.0.0.0\nPC-TWO = 10.0.0.2\n"),
            std::string::npos)
      << text;
  for (const char* section : {"[Scan.PC-ONE]", "[Scan.from-file]", "[Scan.PC-TWO]"}) {
    EXPECT_NE(text.find(section), std::string::npos) << section;
  }
}

TEST_F(ReportTemplateTest, TheFirstOperationOfASectionBringsItsDateRule) {
  struct Case {
    const char* what;
    std::string section;
    std::string expected;  // the target's keys before the values
  };
  // For the sum operations Expire is kept when Value is a date or text, and dropped for a number
  // such as 7. For the plain date operations, Date is written ahead of Expire even though the file
  // has them the other way round. An Operation of another kind is copied without Expire, and one
  // that is not text is not copied at all.
  const std::vector<Case> cases = {
      {"dateautosum, date Value", "Operation = \"dateautosum\"\nExpire = 30\nValue = 02/01/2007\n",
       "Operation = \"dateautosum\"\nExpire = 30\n03042007100000 = 02/01/2007\n"},
      {"NegDateAutoSum, text Value", "Operation = \"NegDateAutoSum\"\nExpire = -4\nValue = \"never\"\n",
       "Operation = \"NegDateAutoSum\"\nExpire = -4\n03042007100000 = \"never\"\n"},
      {"dateautosum, a number Value", "Operation = \"dateautosum\"\nExpire = 30\nValue = 7\n",
       "Operation = \"dateautosum\"\n03042007100000 = 7\n"},
      {"dateauto with a date", "Operation = \"dateauto\"\nExpire = 10\nDate = 01/02/2007\n",
       "Operation = \"dateauto\"\nDate = 01/02/2007\nExpire = 10\n"},
      {"negdateauto with a text date", "Operation = \"negdateauto\"\nExpire = 10\nDate = \"soon\"\n",
       "Operation = \"negdateauto\"\nDate = \"soon\"\nExpire = 10\n"},
      {"dateauto without Expire", "Operation = \"dateauto\"\nDate = 01/02/2007\n",
       "Operation = \"dateauto\"\n"},
      {"dateauto with a text Expire", "Operation = \"dateauto\"\nExpire = \"x\"\nDate = 01/02/2007\n",
       "Operation = \"dateauto\"\n"},
      {"another operation", "Operation = \"sum\"\nExpire = 10\nValue = 3\n",
       "Operation = \"sum\"\n03042007100000 = 3\n"},
      {"an Operation that is no text", "Operation = 4\nExpire = 10\nValue = 3\n", "03042007100000 = 3\n"},
  };
  for (const auto& c : cases) {
    auto r = report(true);
    ASSERT_EQ(r->MergeResultIntoReport(file(result_text({}, "[Scan]\n" + c.section))), 0) << c.what;
    const std::string text = r->SaveText();
    // Searching from the section header onwards pins the expected keys to the top of the section,
    // so nothing may come between the header and them.
    EXPECT_NE(text.find("[Scan.PC-ONE]\n" + c.expected), std::string::npos) << c.what << "\n" << text;
  }
  // A later result's operation and date rule are not taken.
  auto r = report(true);
  // The first merge creates [Scan.PC-ONE] with "sum". The second finds the section there and adds
  // only its stamped value, so neither "dateautosum" nor Expire = 3 may show up between the two
  // values.
  ASSERT_EQ(r->MergeResultIntoReport(file(result_text({}, "[Scan]\nOperation = \"sum\"\nValue = 1\n"))), 0);
  ASSERT_EQ(r->MergeResultIntoReport(file(result_text(
                {{"Date", "03/05/2007"}}, "[Scan]\nOperation = \"dateautosum\"\nExpire = 3\nValue = \"x\"\n"))),
            0);
  EXPECT_NE(r->SaveText().find("[Scan.PC-ONE]\nOperation = \"sum\"\n03042007100000 = 1\n03052007100000 = \"x\"\n"),
            std::string::npos)
      << r->SaveText();
}

TEST_F(ReportTemplateTest, ChartSectionsAndResolverAreCopiedOnlyInTheNewestResultMode) {
  const std::string body =
      "[SUMMARY_CHART_Threats]\nChartName = \"Threats\"\nChartType = \"pie\"\nChartDate = 03/04/2007\n"
      "ChartExpire = 7\nChartSerie1 = \"clean;4\"\nChartSerie2 = 5\nValue = 1\n"
      "[Scan]\nResolver = \"clean it\"\nValue = 2\n";
  auto loose = report(false);
  ASSERT_EQ(loose->MergeResultIntoReport(file(result_text({}, body))), 0);
  const std::string loose_text = loose->SaveText();
  // The blank line at the end of the expected text closes the section. It proves that ChartSerie2,
  // a number where a text is needed, was left out and that Value was not added as a stamped entry.
  EXPECT_NE(loose_text.find("[SUMMARY_CHART_Threats.PC-ONE]\nChartName = \"Threats\"\nChartType = \"pie\"\n"
                            "ChartDate = 03/04/2007\nChartExpire = 7\nChartSerie1 = \"clean;4\"\n\n"),
            std::string::npos)
      << loose_text;
  EXPECT_NE(loose_text.find("[Scan.PC-ONE]\nResolver = \"clean it\"\n03042007100000 = 2\n"), std::string::npos)
      << loose_text;

  auto strict = report(true);
  ASSERT_EQ(strict->MergeResultIntoReport(file(result_text({}, body))), 0);
  const std::string strict_text = strict->SaveText();
  // In strict mode the same section is handled like an ordinary one: the chart keys are skipped
  // and Value = 1 gets its stamp.
  EXPECT_NE(strict_text.find("[SUMMARY_CHART_Threats.PC-ONE]\n03042007100000 = 1\n"), std::string::npos)
      << strict_text;
  EXPECT_NE(strict_text.find("[Scan.PC-ONE]\n03042007100000 = 2\n"), std::string::npos) << strict_text;
  // Both list the chart's section kind.
  for (const auto* text : {&loose_text, &strict_text}) {
    // Neither section has a Name key, so the section name itself serves as the title.
    EXPECT_NE(text->find("[ReportSection]\nSUMMARY_CHART_Threats = \"SUMMARY_CHART_Threats\"\nScan = \"Scan\"\n"),
              std::string::npos)
        << *text;
  }
}

TEST_F(ReportTemplateTest, TotalsFollowTheCountedCodesInTheirOrder) {
  auto r = report(true);
  for (int code : {0, 0, 10, 11, 11, 12, 13, 14, 15, 16, 17, 17, 17, 18}) r->CountResult(code);
  ASSERT_EQ(r->WriteReportTotals(), 0);
  // Code 17 occurs three times and code 11 twice, which ties them to InvalidFormat = 3 and
  // InvalidIP = 2. The named counts add up to 12 of the 14 files, so two of the counted results
  // appear only in TotalFiles. The totals belong to [General], directly before [Machines].
  EXPECT_NE(r->SaveText().find("Description = \"March\"\nTotalFiles = 14\nTotalValid = 2\nInvalidFormat = 3\n"
                               "InvalidType = 1\nInvalidData = 1\nInvalidIP = 2\nInvalidName = 1\n"
                               "InvalidTime = 1\nInvalidTemplate = 1\n\n[Machines]"),
            std::string::npos)
      << r->SaveText();
  // The slots hold the total, the valid results and then the failures. They do not simply follow
  // the numeric codes, since the 3 for code 17 comes before the last three slots.
  const std::array<uint32_t, 11> expected = {14, 2, 1, 2, 1, 1, 1, 3, 1, 1, 1};
  EXPECT_EQ(r->failure_counters(), expected);
}

}  // namespace
}  // namespace vr::reports
