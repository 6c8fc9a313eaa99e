// The report-header reader and the size text: the six texts of a report, its
// template's display text from the templates folder, and the size steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/base/testing/temp_dir.h"
#include "console/reports/report_header.h"

namespace vr::console {
namespace {

// Sizes are cut down to whole units, not rounded: 2047 / 1024 gives 1 and 1048575 / 1024 gives
// 1023. A new unit starts exactly at its power of 1024. Above that MB stays the unit, so
// 6000000000 / 1048576 becomes 5722 MB and not a GB figure.
TEST(ReportCoreHeaderTest, SizeText) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 bytes"},          {1023, "1023 bytes"},    {1024, "1 KB"},        {2047, "1 KB"},
      {1048575, "1023 KB"},    {1048576, "1 MB"},       {5242881, "5 MB"},     {6000000000ull, "5722 MB"},
  };
  for (const auto& [size, text] : cases) EXPECT_EQ(ReportSizeText(size), text) << size;
}

TEST(ReportCoreHeaderTest, ReadsTheSixTexts) {
  vr::testing::TempDir dir("reportcore");
  // The trailing slash matters, because file names are appended to this string directly.
  const std::string templates = dir / "Task Templates/";
  std::filesystem::create_directories(templates);
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before the reader opens it.
  std::ofstream(templates + "scan.tsk") << "[Script]\nName = \"Virus scan\"\n";
  std::ofstream(templates + "noscript.tsk") << "[Other]\nName = \"Other\"\n";
  std::ofstream(templates + "noname.tsk") << "[Script]\nTitle = \"x\"\n";
  // This file lies beside the templates folder and has a valid name. A reader that followed
  // "../outside.tsk" would show "Outside (../outside.tsk)", while the case below expects the bare
  // text.
  std::ofstream(dir / "outside.tsk") << "[Script]\nName = \"Outside\"\n";

  struct Case {
    const char* what;
    std::string text;
    int result;
    ReportHeaderTexts expected;  // size filled in below when read
  };
  // EndDate has a one-digit month on purpose: 6/30/2007 must come out as 06/30/2007. The start
  // time appears in none of the texts.
  const std::string general =
      "[General]\nDescription = \"Monthly\"\nStartDate = 06/01/2007\nStartTime = 08:00:00\nEndDate = 6/30/2007\n";
  auto texts = [](std::string description, std::string templ, std::string start, std::string end,
                  std::string file) {
    ReportHeaderTexts t;
    t.description = std::move(description);
    t.template_text = std::move(templ);
    t.start_date = std::move(start);
    t.end_date = std::move(end);
    t.template_file = std::move(file);
    return t;
  };
  const Case cases[] = {
      {"a template with its name", general + "Template = \"scan.tsk\"\n", 1,
       texts("Monthly", "Virus scan (scan.tsk)", "06/01/2007", "06/30/2007", "scan.tsk")},
      {"a missing template", general + "Template = \"gone.tsk\"\n", 1,
       texts("Monthly", "gone.tsk", "06/01/2007", "06/30/2007", "gone.tsk")},
      {"a template without Script", general + "Template = \"noscript.tsk\"\n", 1,
       texts("Monthly", "noscript.tsk", "06/01/2007", "06/30/2007", "noscript.tsk")},
      {"a template without Name", general + "Template = \"noname.tsk\"\n", 1,
       texts("Monthly", "noname.tsk", "06/01/2007", "06/30/2007", "noname.tsk")},
      {"a name leading out of the folder", general + "Template = \"../outside.tsk\"\n", 1,
       texts("Monthly", "../outside.tsk", "06/01/2007", "06/30/2007", "../outside.tsk")},
      {"keys of other types are left out", "[General]\nDescription = 5\nStartDate = \"soon\"\nEndDate = 10:00:00\n", 1,
       texts("---", "---", "---", "---", "---")},
      {"no General keeps six dashes", "[Machines]\npc1 = 10.0.0.1\n", 0, texts("---", "---", "---", "---", "---")},
      {"a malformed report keeps six dashes", "[General]\nDescription\n", 0, texts("---", "---", "---", "---", "---")},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "r.rep";
    // The same path serves each case, so truncation keeps a longer earlier text from leaving a
    // tail. Binary mode keeps the file's length equal to c.text.size(), on which the expected size
    // rests.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    ReportHeaderTexts out;
    // A leftover value shows whether the reader resets the texts: the cases with result 0 expect
    // "---" here, not "stale".
    out.description = "stale";
    EXPECT_EQ(ReadReportHeader(path, templates, out), c.result) << c.what;
    ReportHeaderTexts expected = c.expected;
    // The case texts are shorter than 1024 bytes, so the size is still in its "bytes" step.
    if (c.result == 1) expected.size = std::to_string(c.text.size()) + " bytes";
    EXPECT_EQ(out.description, expected.description) << c.what;
    EXPECT_EQ(out.template_text, expected.template_text) << c.what;
    EXPECT_EQ(out.start_date, expected.start_date) << c.what;
    EXPECT_EQ(out.end_date, expected.end_date) << c.what;
    EXPECT_EQ(out.size, expected.size) << c.what;
    EXPECT_EQ(out.template_file, expected.template_file) << c.what;
  }
  // A file that cannot be opened gives the same 0 and dashes as a text that cannot be parsed.
  ReportHeaderTexts out;
  EXPECT_EQ(ReadReportHeader(dir / "missing.rep", templates, out), 0);
  EXPECT_EQ(out.size, "---");
}

}  // namespace
}  // namespace vr::console
