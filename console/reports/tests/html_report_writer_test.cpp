// The HTML report page: the escaping of cell texts, the fragments and their
// order (a blank row before every title but the first), the period's " (last
// result)", the escaped head, the atomic write, and one whole page compared
// byte for byte with its golden file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "common/base/testing/temp_dir.h"
#include "console/reports/html_report_writer.h"
#include "console/reports/report_model.h"

namespace vr::console {
namespace {

// Tests the HTML report writer from single cell texts up to a whole rendered page. The first tests
// call the escaping, template and length-limit functions directly; the page tests write into a
// temporary folder and read the file back, searching it for fragments. The last one drives the
// writer through a ReportModel and compares the result with a stored page. Files are read in
// binary, so line endings count in that comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search resumes one character after each hit, so overlapping matches count as well: "aa"
// occurs twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ReportCoreHtmlTest, HtmlEscape) {
  // Spaces are replaced in pairs and a single one left over stays plain, so three become two
  // entities and a space. The "&nbsp;" case shows that an ampersand from the text is escaped too,
  // so a text cannot bring in an entity of its own.
  const std::pair<const char*, const char*> cases[] = {
      {"a  b", "a&nbsp;&nbsp;b"},
      {"a   b", "a&nbsp;&nbsp; b"},
      {"    ", "&nbsp;&nbsp;&nbsp;&nbsp;"},
      {" x ", " x "},
      {"<b>", "&lt;b&gt;"},
      {"R&D", "R&amp;D"},
      {"\"it's\"", "&quot;it&#39;s&quot;"},
      {"&nbsp;", "&amp;nbsp;"},
      {"<:name:>", "&lt;:name:&gt;"},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(HtmlEscape(text), escaped) << text;
}

TEST(ReportCoreHtmlTest, LoadHtmlTemplate) {
  for (const uint32_t id : {kHtmlReportHead, kHtmlReportFoot, kHtmlReportRowTitle, kHtmlReportRowBlank,
                            kHtmlReportRowPlain, kHtmlReportRowEmphasised, kHtmlReportRowHighlighted}) {
    std::string text = "old";
    EXPECT_EQ(LoadHtmlTemplate(id, text), 1) << id;
    EXPECT_FALSE(text.empty()) << id;
  }
  // The old content must be gone after an unknown id, so a caller cannot go on with a template
  // from an earlier load.
  std::string text = "old";
  EXPECT_EQ(LoadHtmlTemplate(9999, text), 0);
  EXPECT_EQ(text, "");
}

// Texts from agents are bounded before they are escaped: a longer text keeps
// its first kReportTextLimit bytes less any character the cut would split, and
// shows the mark; markup at the cut is escaped whole.
TEST(DailyWorkReportText, LongTextsAreCutWithAMark) {
  const size_t n = kReportTextLimit;
  const std::string mark(kReportTextCutMark);
  struct Case {
    const char* what;
    std::string text;
    std::string kept;  // the text's part on the page, before escaping
    bool cut;
  };
  // The cut counts bytes but respects UTF-8 characters. After n - 1 letters a two-byte character
  // would end at n + 1, so it is dropped whole and n - 1 bytes remain; after n - 4 letters a
  // four-byte one ends exactly at n and stays. In the markup case "<" is the last byte kept and
  // becomes "&lt;" only after the cut, so the limit never splits an entity.
  const std::vector<Case> cases = {
      {"short", "a <b>", "a <b>", false},
      {"at the limit", std::string(n, 'a'), std::string(n, 'a'), false},
      {"one byte over", std::string(n + 1, 'a'), std::string(n, 'a'), true},
      {"300 KB", std::string(300 * 1024, 'x'), std::string(n, 'x'), true},
      {"a two-byte character across the cut", std::string(n - 1, 'a') + "\xC3\xA9z", std::string(n - 1, 'a'), true},
      {"a four-byte character across the cut", std::string(n - 2, 'a') + "\xF0\x9F\x98\x80z",
       std::string(n - 2, 'a'), true},
      {"a four-byte character ending at the cut", std::string(n - 4, 'a') + "\xF0\x9F\x98\x80z",
       std::string(n - 4, 'a') + "\xF0\x9F\x98\x80", true},
      {"markup at the cut", std::string(n - 1, 'a') + "<b>", std::string(n - 1, 'a') + "<", true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so the function has to set it in both cases.
    bool cut = !c.cut;
    EXPECT_EQ(BoundReportText(c.text, &cut), c.kept) << c.what;
    EXPECT_EQ(cut, c.cut) << c.what;
    EXPECT_EQ(HtmlCellText(c.text), HtmlEscape(c.kept) + (c.cut ? mark : "")) << c.what;
  }

  // On the page: every text of the head and of the rows.
  const std::string big(300 * 1024, '<');
  HtmlReportWriter w;
  w.Open("");
  // Five of the seven head texts are oversized; the file name and the "to" text stay short. With
  // the title row and both cells of the plain row that makes the eight cut texts counted below.
  w.WriteHead("r.rep", big, big, "to", big, big, big);
  w.WriteTitleRow(big);
  w.WriteRow(big, big, false, false);
  w.WriteFoot();
  ASSERT_TRUE(w.saved());
  const std::string escaped_kept = HtmlEscape(std::string(n, '<'));
  EXPECT_EQ(count(w.page(), escaped_kept + mark), 8u);  // title, 4 head texts, title row, name, value
  // Each "<" grows to four bytes when escaped, so the bound is taken from the escaped text. The
  // 8192 bytes on top leave room for the marks and the page's own markup.
  EXPECT_LT(w.page().size(), 8 * escaped_kept.size() + 8192);
}

class ReportCoreHtmlPageTest : public ::testing::Test {
 protected:
  // The callback has to end with WriteFoot: without it the page is not saved and the check here
  // fails.
  std::string page_of(const std::function<void(HtmlReportWriter&)>& write) {
    HtmlReportWriter w;
    w.Open(dir_ / "page.html");
    write(w);
    EXPECT_TRUE(w.saved());
    return read_file(dir_ / "page.html");
  }
  vr::testing::TempDir dir_{"reportcore"};
};

TEST_F(ReportCoreHtmlPageTest, RowsAndTitles) {
  // Two titles and all three row styles on one page. The last row is both emphasised and
  // highlighted, to show which style is used.
  const std::string page = page_of([](HtmlReportWriter& w) {
    w.WriteHead("r.rep", "d", "a", "b", "1 KB", "t", "P");
    w.WriteTitleRow("First");
    w.WriteRow("plain  name", "v<1>", false, false);
    w.WriteTitleRow("Second & last");
    w.WriteRow("emph", "2", true, false);
    w.WriteRow("high", "3", true, true);
    w.WriteFoot();
  });
  std::string blank, title;
  ASSERT_EQ(LoadHtmlTemplate(kHtmlReportRowBlank, blank), 1);
  const size_t first = page.find(">First<"), second = page.find(">Second &amp; last<");
  ASSERT_NE(first, std::string::npos) << page;
  ASSERT_NE(second, std::string::npos) << page;
  // Two titles give exactly one blank row, and the next two checks place it between them, not
  // before the first.
  EXPECT_EQ(count(page, blank), 1u);
  EXPECT_GT(page.find(blank), first);
  EXPECT_LT(page.find(blank), second);
  // The name cell is indented by five entities, and the double space inside the name becomes two
  // more.
  EXPECT_NE(page.find("class=\"itemName\">&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;plain&nbsp;&nbsp;name<"), std::string::npos);
  EXPECT_NE(page.find("class=\"itemValue\">v&lt;1&gt;<"), std::string::npos);
  EXPECT_NE(page.find("class=\"itemSpec\">2<"), std::string::npos);
  EXPECT_NE(page.find("class=\"itemExtra\">3<"), std::string::npos);  // highlighted wins
  EXPECT_EQ(page.find("itemSpec\">&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;high"), std::string::npos);
  // Cell texts have their "<" escaped, so a "<:" on the page could only come from a template.
  EXPECT_EQ(page.find("<:"), std::string::npos) << "a placeholder left unfilled";
  EXPECT_LT(page.find("<html"), first);
  EXPECT_GT(page.rfind("</html>"), page.find(">3<"));
}

TEST_F(ReportCoreHtmlPageTest, HeadTexts) {
  struct Case {
    const char* what;
    std::string description, from, to, size, templ, title;
    std::vector<std::string> present;
  };
  // The last case gives values that look like placeholders. They must appear escaped as typed; if
  // filled-in text were searched again, the description "<:to:>" would turn into "t".
  const std::vector<Case> cases = {
      {"equal period texts, any case", "d", "06/01/2007 (10:00:00)", "06/01/2007 (10:00:00)", "1 KB", "t", "P",
       {">06/01/2007 (10:00:00) (last result)<"}},
      {"case differs only", "d", "Today", "TODAY", "1 KB", "t", "P", {">Today (last result)<", ">TODAY (last result)<"}},
      {"a period", "d", "06/01/2007", "06/30/2007", "1 KB", "t", "P", {">06/01/2007<", ">06/30/2007<"}},
      {"server texts are escaped", "<b>x</b> & y", "<i>", "</i>", "<s>", "A&B", "Q&A  2",
       {">&lt;b&gt;x&lt;/b&gt; &amp; y<", ">&lt;i&gt;<", ">&lt;/i&gt;<", ">&lt;s&gt;<", ">A&amp;B<",
        "- [Q&amp;A&nbsp;&nbsp;2]</title>"}},
      {"a value holding a placeholder stays", "<:to:>", "f", "t", "s", "<:from:>", "<:size:>",
       {">&lt;:to:&gt;<", ">&lt;:from:&gt;<", "[&lt;:size:&gt;]"}},
  };
  for (const Case& c : cases) {
    const std::string page = page_of([&](HtmlReportWriter& w) {
      w.WriteHead("r.rep", c.description, c.from, c.to, c.size, c.templ, c.title);
      w.WriteFoot();
    });
    for (const std::string& part : c.present) EXPECT_NE(page.find(part), std::string::npos) << c.what << ": " << part;
    // The expected count is worked out from the case itself: two when the period texts are equal
    // apart from case, one for each end of the period, otherwise none. This also catches the
    // suffix on a real period, which the fragment list alone would miss.
    EXPECT_EQ(count(page, "(last result)"), c.from.size() == c.to.size() && strcasecmp(c.from.c_str(), c.to.c_str()) == 0 ? 2u : 0u)
        << c.what;
  }
}

TEST_F(ReportCoreHtmlPageTest, PageIsWrittenWholeOrNotAtAll) {
  const std::string target = dir_ / "page.html";
  // An existing page makes an early write visible: its content must survive until a complete page
  // replaces it.
  std::ofstream(target) << "old page";
  {
    // The block ends the writer's life without WriteFoot, so the check after it also covers what
    // the destructor does.
    HtmlReportWriter w;
    w.Open(target);
    w.WriteHead("r.rep", "d", "a", "b", "1 KB", "t", "P");
    w.WriteTitleRow("unfinished");
    EXPECT_EQ(read_file(target), "old page") << "a page is seen only when it is whole";
  }
  EXPECT_EQ(read_file(target), "old page") << "a page without its foot is never written";

  HtmlReportWriter w;
  // The folder is missing, so saving must fail, and the writer must not create the folder to make
  // it succeed.
  w.Open(dir_ / "no such folder/page.html");
  w.WriteHead("r.rep", "d", "a", "b", "1 KB", "t", "P");
  w.WriteFoot();
  EXPECT_FALSE(w.saved());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no such folder"));

  HtmlReportWriter idle;  // no page opened: every write is skipped
  idle.WriteHead("r.rep", "d", "a", "b", "1 KB", "t", "P");
  idle.WriteFoot();
  EXPECT_FALSE(idle.saved());
  // Lists the whole folder after the abandoned, failed and idle writers; only the old page may be
  // there.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"page.html"}) << "no temporary file is left behind";
}

// One report rendered by items into a page, compared byte for byte with the
// golden page. A mismatch leaves the page written as "<golden>.actual" in the
// test's working folder.
TEST_F(ReportCoreHtmlPageTest, GoldenPage) {
  const std::string fixtures = VR_REPORT_FIXTURES;
  const std::string rep = dir_ / "weekly.rep";
  std::filesystem::copy_file(fixtures + "weekly.rep", rep);
  std::filesystem::create_directories(dir_ / "Task Templates");
  // The model is given this folder for its templates, so the test supplies its own file instead of
  // depending on an installed one.
  std::ofstream(dir_ / "Task Templates/scan.tsk") << "[Script]\nName = \"Virus scan\"\n";

  // The clock is handed to the model through its inputs, so the page need not depend on when the
  // test runs.
  FakeClock clock;
  ReportModelInputs inputs;
  inputs.server_name = "srv01";
  inputs.templates_folder = dir_ / "Task Templates/";
  inputs.clock = &clock;
  ReportModel model(inputs);
  // Fatal, as are the copy's errors: without a loaded report the comparison below would say
  // nothing about the writer.
  ASSERT_EQ(model.Load(rep), 0);
  HtmlReportWriter writer;
  writer.Open(dir_ / "weekly.html");
  model.Render(writer, "Weekly report", kReportPageSections);
  ASSERT_TRUE(writer.saved());

  const std::string page = read_file(dir_ / "weekly.html");
  const std::string golden = read_file(fixtures + "weekly.html");
  // Compared with a plain if, so a mismatch reports where both pages are instead of printing them
  // in full.
  if (page != golden) {
    std::ofstream("weekly.html.actual", std::ios::binary) << page;
    ADD_FAILURE() << "the page differs from " << fixtures << "weekly.html; it is in "
                  << std::filesystem::absolute("weekly.html.actual");
  }
}

}  // namespace
}  // namespace vr::console
