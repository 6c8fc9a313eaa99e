// The Activity Log page's rules on a fixture folder: the size limit, the
// rotation names of one day up to the 99th, a folder whose name holds ".log",
// the rows of a file and the clear.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base/testing/temp_dir.h"
#include "console/clients/activity_log.h"

namespace vr::console {
namespace {

namespace fs = std::filesystem;

std::tm day(int d, int m, int y) {
  std::tm t{};
  t.tm_mday = d;
  t.tm_mon = m - 1;
  t.tm_year = y - 1900;
  return t;
}

// A log of exactly `size` bytes made of lines "line N".
void write_log(const std::string& path, size_t size) {
  std::string text;
  for (int n = 0; text.size() < size; ++n) text += "13.12.2026, 10:00:00 : line " + std::to_string(n) + "\n";
  text.resize(size);
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> rows_of(const ActivityLogRows& r) {
  std::vector<std::string> out;
  for (const QString& row : r.rows) out.push_back(row.toStdString());
  return out;
}

class AvStatusLogActivity : public ::testing::Test {
 protected:
  ::vr::testing::TempDir dir_;
  std::string log_ = dir_.path() + "/kvtgui.log";
  const std::tm today_ = day(13, 12, 2026);
};

TEST_F(AvStatusLogActivity, TheLimitAndTheNamesOfOneDay) {
  // 204,800 bytes stays.
  write_log(log_, kActivityLogMaxSize);
  ActivityLogRows r = LoadActivityLogRows(log_, today_);
  EXPECT_TRUE(r.moved_to.empty());
  EXPECT_TRUE(r.from_file);
  EXPECT_TRUE(fs::exists(log_));

  // 204,801 moves to "kvtgui (13-12-26).log" and the page says where.
  write_log(log_, kActivityLogMaxSize + 1);
  r = LoadActivityLogRows(log_, today_);
  const std::string first = dir_.path() + "/kvtgui (13-12-26).log";
  EXPECT_EQ(r.moved_to, first);
  EXPECT_FALSE(r.from_file);
  EXPECT_EQ(rows_of(r), std::vector<std::string>{
                            "The log file exceeded the maximum size allowed. It was moved to [" + first + "]"});
  EXPECT_EQ(fs::file_size(first), kActivityLogMaxSize + 1);
  EXPECT_FALSE(fs::exists(log_));

  // Again the same day: ".part02.log", then ".part03.log"; the earlier ones are kept.
  for (const char* part : {".part02.log", ".part03.log"}) {
    write_log(log_, kActivityLogMaxSize + 7);
    r = LoadActivityLogRows(log_, today_);
    EXPECT_EQ(r.moved_to, dir_.path() + "/kvtgui (13-12-26)" + part);
    EXPECT_EQ(fs::file_size(first), kActivityLogMaxSize + 1);
  }
  EXPECT_EQ(ActivityLogRotationName(log_, today_, 99), dir_.path() + "/kvtgui (13-12-26).part99.log");
  EXPECT_EQ(ActivityLogRotationName(log_, today_, 100), "");
  EXPECT_EQ(ActivityLogRotationName(log_, today_, 0), "");
}

TEST_F(AvStatusLogActivity, AllNinetyNineNamesTakenTheFileIsReadInFull) {
  for (int n = 1; n <= kActivityLogNames; ++n) std::ofstream(ActivityLogRotationName(log_, today_, n)) << "old\n";
  write_log(log_, kActivityLogMaxSize + 100);
  const ActivityLogRows r = LoadActivityLogRows(log_, today_);
  EXPECT_TRUE(r.moved_to.empty());
  EXPECT_TRUE(r.from_file);
  // Every line of the file is a row (the last one cut by the size).
  std::ifstream in(log_);
  size_t lines = 0;
  std::string line;
  while (std::getline(in, line)) lines += line.size() > 2 ? 1 : 0;
  EXPECT_EQ(r.rows.size(), lines);
  EXPECT_GT(lines, 5000u);
  // No file was replaced.
  std::ifstream kept(ActivityLogRotationName(log_, today_, 1));
  std::getline(kept, line);
  EXPECT_EQ(line, "old");
}

TEST_F(AvStatusLogActivity, AFolderNamedDotLogKeepsItsNameAndTheMovedFileStaysBesideTheLog) {
  const std::string folder = dir_.path() + "/x.log";
  fs::create_directories(folder);
  const std::string log = folder + "/kvtgui.log";
  write_log(log, kActivityLogMaxSize + 1);
  EXPECT_EQ(LoadActivityLogRows(log, today_).moved_to, folder + "/kvtgui (13-12-26).log");
  EXPECT_TRUE(fs::exists(folder + "/kvtgui (13-12-26).log"));
  // A log whose own name has no ".log": the whole name is the base.
  const std::string plain = folder + "/activity";
  EXPECT_EQ(ActivityLogRotationName(plain, today_, 2), folder + "/activity (13-12-26).part02.log");
}

TEST_F(AvStatusLogActivity, RowsSkipShortLinesAndClearLeavesTheEmptyText) {
  const std::string long_line(600, 'x');
  std::ofstream(log_, std::ios::binary) << "first entry\r\n"
                                        << "ab\n"        // two characters: skipped
                                        << "abc\n"       // three: shown
                                        << "\n"
                                        << "x\r\n"
                                        << long_line << "\n"
                                        << "last without line end";
  ActivityLogRows r = LoadActivityLogRows(log_, today_);
  const std::vector<std::string> expected = {"first entry ", "abc ", std::string(519, 'x') + " ",
                                             std::string(81, 'x') + " ", "last without line end "};
  EXPECT_EQ(rows_of(r), expected);

  EXPECT_TRUE(ClearActivityLog(log_));
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_TRUE(ClearActivityLog(log_));  // nothing there: nothing to do
  r = LoadActivityLogRows(log_, today_);
  EXPECT_FALSE(r.from_file);
  EXPECT_EQ(rows_of(r), std::vector<std::string>{"log file is empty..."});
}

}  // namespace
}  // namespace vr::console
