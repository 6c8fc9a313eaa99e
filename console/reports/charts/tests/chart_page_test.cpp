// The charts' HTML page: where the page and its images go, what the page
// refers to, and what a failed export leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "console/reports/charts/chart_page.h"
#include "console/reports/html_report_writer.h"
#include "console/reports/report_header.h"

namespace vr::console {
namespace {

namespace fs = std::filesystem;

// Exports chart pages into temporary folders and checks what is left on disk. The helper run()
// calls ExportChartsPage with a writer that stores a short text instead of a real bitmap and
// records each path it is asked for, so a test can look at the result, the error, the requests and
// the files together. Expected pages come from head_and_foot_around, which fills the same
// templates, so a comparison pins down the image block between head and foot rather than the
// templates' wording.
const std::string kFixtures = VR_CHART_FIXTURES;

TEST(ReportChartsPage, SplitPathCutsFolderAndExtension) {
  struct Case {
    std::string path;
    bool ok;
    std::string folder, name;
  };
  // Only the last extension of the last path component is cut: /a/b.d/R.x.html keeps R.x as its
  // name, and the dot in b.d stays with the folder.
  const std::vector<Case> cases = {
      {"F/R.html", true, "F", "R"},
      {"/a/b/R", true, "/a/b", "R"},
      {"/a/b.d/R.x.html", true, "/a/b.d", "R.x"},
      {"/a/R files.htm", true, "/a", "R files"},
      {"R.html", false, "keep", "keep"},
  };
  for (const Case& c : cases) {
    // Both outputs start as "keep", so the refused path R.html shows that a failed split leaves
    // them untouched.
    std::string folder = "keep", name = "keep";
    EXPECT_EQ(SplitPath(c.path, folder, name), c.ok) << c.path;
    EXPECT_EQ(folder, c.folder) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
}

struct Export {
  // The tests expect 1 when a page was written, even if single charts failed, and 0 when the
  // export as a whole failed.
  int result = 0;
  std::string error;
  std::vector<std::string> asked;  // the bitmap paths asked for
};

// Exports `count` charts; the writer writes "bitmap <index>" and fails for
// the indexes in `failing`.
Export run(const std::string& html_path, int count, std::vector<int> failing = {}) {
  Export e;
  // The fixture path is joined without a separator, so VR_CHART_FIXTURES has to end in one.
  ChartPageRequest request{kFixtures + "charts.rep", html_path, " files", "Console", ""};
  e.result = ExportChartsPage(request, count,
                              [&](const std::string& path, int index) {
                                // Recorded before the failure check, so a chart that fails still
                                // counts as asked for; the test with gaps expects all three paths.
                                e.asked.push_back(path);
                                if (std::find(failing.begin(), failing.end(), index) != failing.end()) return false;
                                return write_file_atomic(path, "bitmap " + std::to_string(index));
                              },
                              &e.error);
  return e;
}

std::string head_and_foot_around(const std::string& body) {
  std::string head, foot;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
  // compile in a function returning a string.
  EXPECT_EQ(LoadHtmlTemplate(kHtmlReportHead, head), 1);
  EXPECT_EQ(LoadHtmlTemplate(kHtmlReportFoot, foot), 1);
  // The title, dates and task name must match the header in charts.rep, and "Console" what run()
  // passes. The size text is worked out from the fixture, so it follows the file.
  const std::string filled = FillReportHead(head, "Threats found in June", "06/01/2007", "06/30/2007",
                                            ReportFileSizeText(kFixtures + "charts.rep"), "scan.tsk", "Console");
  return filled + body + foot;
}

TEST(ReportChartsPage, PageBesideItsImageFolder) {
  testing::TempDir dir("charts-page");
  const std::string page = dir / "R.html";
  const Export e = run(page, 2);
  ASSERT_EQ(e.result, 1) << e.error;
  EXPECT_EQ(e.asked, (std::vector<std::string>{dir / "R files/chart1.bmp", dir / "R files/chart2.bmp"}));
  // File names count from 1 and indexes from 0, so chart2.bmp holds the text for index 1.
  EXPECT_EQ(read_text_file(dir / "R files/chart2.bmp").value_or(""), "bitmap 1");
  const std::string text = read_text_file(page).value_or("");
  EXPECT_EQ(text, head_and_foot_around("<center>\n<img src=\"R files/chart1.bmp\"><br>\n"
                                       "<img src=\"R files/chart2.bmp\"><br>\n</center>\n"));
  // The expected page is filled by the same helper, so a head that lost its title or date could
  // still compare equal; these are looked up directly.
  EXPECT_NE(text.find("Threats found in June"), std::string::npos);
  EXPECT_NE(text.find("06/01/2007"), std::string::npos);

  // Without an extension the whole name names the folder.
  const Export bare = run(dir / "Report", 1);
  ASSERT_EQ(bare.result, 1) << bare.error;
  EXPECT_TRUE(fs::exists(dir / "Report files/chart1.bmp"));
  EXPECT_NE(read_text_file(dir / "Report").value_or("").find("<img src=\"Report files/chart1.bmp\">"),
            std::string::npos);
}

TEST(ReportChartsPage, ExistingFolderReusedAndImagesOverwritten) {
  testing::TempDir dir("charts-page");
  fs::create_directories(dir / "R files");
  ASSERT_TRUE(write_file_atomic(dir / "R files/chart1.bmp", "old"));
  // A file the export does not own; it would be lost if the folder were cleared instead of reused.
  ASSERT_TRUE(write_file_atomic(dir / "R files/other.txt", "kept"));
  const Export e = run(dir / "R.html", 1);
  ASSERT_EQ(e.result, 1) << e.error;
  EXPECT_EQ(read_text_file(dir / "R files/chart1.bmp").value_or(""), "bitmap 0");
  EXPECT_EQ(read_text_file(dir / "R files/other.txt").value_or(""), "kept");
}

TEST(ReportChartsPage, NoChartsAndFailedChartsLeaveAnEmptyBlockOrGaps) {
  testing::TempDir dir("charts-page");
  const Export none = run(dir / "N.html", 0);
  ASSERT_EQ(none.result, 1) << none.error;
  EXPECT_EQ(read_text_file(dir / "N.html").value_or(""), head_and_foot_around("<center>\n</center>\n"));
  EXPECT_TRUE(fs::is_directory(dir / "N files"));

  // Index 1 is chart2.bmp: its image line is dropped, chart3.bmp keeps its number, and the export
  // still succeeds.
  const Export gaps = run(dir / "G.html", 3, {1});
  ASSERT_EQ(gaps.result, 1) << gaps.error;
  EXPECT_EQ(gaps.asked.size(), 3u);
  EXPECT_EQ(read_text_file(dir / "G.html").value_or(""),
            head_and_foot_around("<center>\n<img src=\"G files/chart1.bmp\"><br>\n"
                                 "<img src=\"G files/chart3.bmp\"><br>\n</center>\n"));
}

TEST(ReportChartsPage, FailuresLeaveNoPage) {
  testing::TempDir dir("charts-page");
  // No folder in the path.
  const Export relative = run("R.html", 1);
  EXPECT_EQ(relative.result, 0);
  EXPECT_TRUE(relative.asked.empty());
  EXPECT_FALSE(relative.error.empty());

  // The image folder's name is taken by a file: no page, no bitmap.
  ASSERT_TRUE(write_file_atomic(dir / "R files", "a file"));
  const Export blocked = run(dir / "R.html", 2);
  EXPECT_EQ(blocked.result, 0);
  EXPECT_TRUE(blocked.asked.empty());
  EXPECT_NE(blocked.error.find("R files"), std::string::npos) << blocked.error;
  EXPECT_FALSE(fs::exists(dir / "R.html"));

  // A folder that does not exist.
  const Export missing = run(dir / "nowhere/R.html", 1);
  EXPECT_EQ(missing.result, 0);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // An older page stays as it was when the export fails.
  ASSERT_TRUE(write_file_atomic(dir / "R.html", "older page"));
  // Fails because "R files" is still the plain file made above, so this step depends on the
  // earlier one.
  EXPECT_EQ(run(dir / "R.html", 1).result, 0);
  EXPECT_EQ(read_text_file(dir / "R.html").value_or(""), "older page");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order. The exact list also shows that the failed exports
  // left no temporary file behind.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"R files", "R.html"}));
}

}  // namespace
}  // namespace vr::console
