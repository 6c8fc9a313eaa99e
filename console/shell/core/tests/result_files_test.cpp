// Result files: local names of announced results, ages in calendar days, and
// the clean-up of old results.
#include "console/shell/core/result_files.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/base/testing/temp_dir.h"

namespace {

using namespace vr::console;

// Checks three calls on result files against fixed inputs: the local name taken from a remote
// path, the age of a date string in whole calendar days, and the deletion of old results from a
// folder. The first two run over tables where a marker value stands for "no answer expected". The
// last builds a folder on disk, deletes with a fixed current time and then looks at what is left,
// so no test depends on the real clock.
std::tm day(int y, int m, int d) {
  // Zeroed first, so the time of day is midnight. tm counts years from 1900 and months from 0:
  // day(2026, 1, 1) holds 126, 0 and 1.
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  return t;
}

TEST(ResultLocalName, PartAfterTheLastSeparatorOfAnyKind) {
  struct Case {
    const char* remote;
    const char* name;  // null: skipped
  } cases[] = {
      {"C:\\vr\\Task Results\\0000000100000002.rsp", "0000000100000002.rsp"},
      {"/srv/vr/Task Results/abc.rsp", "abc.rsp"},
      {"D:abc.rsp", "abc.rsp"},
      {"a/b\\c:d.rsp", "d.rsp"},
      {"plain.rsp", "plain.rsp"},
      {"", nullptr},
      {"dir/", nullptr},
      {"dir\\.", nullptr},
      {"dir/..", nullptr},
      {"C:..", nullptr},
  };
  for (const auto& c : cases) {
    const auto name = result_local_name(c.remote);
    if (c.name == nullptr) {
      EXPECT_FALSE(name.has_value()) << c.remote;
    } else {
      ASSERT_TRUE(name.has_value()) << c.remote;
      EXPECT_EQ(*name, c.name) << c.remote;
    }
  }
}

TEST(ConsoleResultAge, CalendarDays) {
  struct Case {
    const char* date;
    std::tm today;
    int expected;  // -1: not a date
  } cases[] = {
      {"12/31/2025", day(2026, 1, 1), 1},  // across the year's end: one day, not five
      {"12/02/2026", day(2026, 12, 3), 1},
      {"01/31/2026", day(2026, 3, 1), 29},  // February counted as it is
      {"02/28/2024", day(2024, 3, 1), 2},   // leap year
      {"03/01/2026", day(2026, 3, 1), 0},
      {"03/02/2026", day(2026, 3, 1), -1},  // dated tomorrow
      {"13/01/2026", day(2026, 3, 1), -100},
      {"02/30/2026", day(2026, 3, 1), -100},
      {"1/2/2026", day(2026, 3, 1), -100},
      {"ab/cd/efgh", day(2026, 3, 1), -100},
  };
  for (const auto& c : cases) {
    const auto age = result_age_days(c.date, c.today);
    // -100 marks a string that must give no age at all. It cannot be -1, because a result dated
    // tomorrow has the age -1.
    if (c.expected == -100) {
      EXPECT_FALSE(age.has_value()) << c.date;
    } else {
      ASSERT_TRUE(age.has_value()) << c.date;
      EXPECT_EQ(*age, c.expected) << c.date;
    }
  }
}

TEST(DeleteOldResults, RemovesOnlyOldRspFilesWithADate) {
  vr::testing::TempDir dir("console_rsp");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // clean-up reads it.
  auto write = [&](const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; };
  write("old.rsp", "[General]\nDate\t= 12/30/2025\n");
  write("OLD2.RSP", "[General]\nDate\t= \"06/01/2025\"\n");
  write("yesterday.rsp", "[General]\nDate\t= 12/31/2025\n");
  write("nodate.rsp", "[General]\nStatus\t= finished\n");
  write("old.txt", "[General]\nDate\t= 06/01/2020\n");
  // A folder whose name ends like a result file; it must survive.
  std::filesystem::create_directory(dir / "sub.rsp");
  // A server's own folder: its old result goes as well.
  std::filesystem::create_directory(dir / "0A000001");
  write("0A000001/server.rsp", "[General]\nDate\t= 06/01/2025\n");
  write("0A000001/fresh.rsp", "[General]\nDate\t= 12/31/2025\n");
  std::tm today = day(2026, 1, 1);
  // timegm reads the fields as UTC. Noon keeps the date at 1 January in zones less than twelve
  // hours away as well.
  today.tm_hour = 12;
  const std::time_t now = timegm(&today);

  // Must come first: a file removed here would be missing from the count of 3 below.
  EXPECT_EQ(DeleteOldResultFiles(dir.path(), 0, 1, now), 0);  // bit 0 clear: nothing
  // 15 has bit 0 set. The three are old.rsp (2 days), OLD2.RSP and server.rsp in the subfolder.
  // yesterday.rsp is exactly 1 day old and stays, so the limit of 1 itself is not yet too old.
  EXPECT_EQ(DeleteOldResultFiles(dir.path(), 15, 1, now), 3);
  EXPECT_FALSE(std::filesystem::exists(dir / "0A000001/server.rsp"));
  EXPECT_TRUE(std::filesystem::exists(dir / "0A000001/fresh.rsp"));
  namespace fs = std::filesystem;
  EXPECT_FALSE(fs::exists(dir / "old.rsp"));
  EXPECT_FALSE(fs::exists(dir / "OLD2.RSP"));
  EXPECT_TRUE(fs::exists(dir / "yesterday.rsp"));
  EXPECT_TRUE(fs::exists(dir / "nodate.rsp"));
  EXPECT_TRUE(fs::exists(dir / "old.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "sub.rsp"));
}

}  // namespace
