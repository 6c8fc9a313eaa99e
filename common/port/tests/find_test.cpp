// File searches: case-insensitive patterns, "*.*", sorted order, "." and "..".
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/port/qsdk.h"
#include "common/port/tests/temp_dir.h"

namespace {

using vr::test::TempDir;

// Returns the names in the order the search yields them, so callers comparing vectors check
// sorting as well as matching. A null context, as for "*.none", gives an empty vector.
std::vector<std::string> find_all(const std::string& pattern) {
  std::vector<std::string> names;
  QFindContext* c = q_fs_find_first(pattern.c_str());
  if (c == nullptr) return names;
  // The context already stands on its first match, so the name is read before the first advance; a
  // plain while loop would lose that entry.
  do {
    names.emplace_back(q_fs_find_name(c));
  } while (q_fs_find_next(c));
  EXPECT_EQ(q_fs_find_next(c), 0);  // stays at the end
  EXPECT_EQ(q_fs_find_close(c), 1);
  return names;
}

using Names = std::vector<std::string>;

TEST(QfsFind, PatternsMatchWithoutCaseAndNamesComeSorted) {
  TempDir dir;
  // Mixed case makes the order telling: a byte-wise sort would put "C.txt" before "a.txt", while
  // the expected lists have it after "b.TXT".
  for (const char* name : {"b.TXT", "a.txt", "C.txt", "readme", "Task1.tsk", "task2.TSK", "x.txt.bak"}) {
    std::ofstream(dir / name) << "x";
  }
  ASSERT_EQ(q_fs_mkdir((dir / "Sub").c_str()), 1);
  struct Case {
    const char* pattern;
    Names expected;
  } cases[] = {
      {"*.txt", {"a.txt", "b.TXT", "C.txt"}},
      {"*.TXT", {"a.txt", "b.TXT", "C.txt"}},
      {"*.*", {".", "..", "a.txt", "b.TXT", "C.txt", "readme", "Sub", "Task1.tsk", "task2.TSK", "x.txt.bak"}},
      {"*", {".", "..", "a.txt", "b.TXT", "C.txt", "readme", "Sub", "Task1.tsk", "task2.TSK", "x.txt.bak"}},
      {"task?.tsk", {"Task1.tsk", "task2.TSK"}},
      {"README", {"readme"}},
      {"*.bak", {"x.txt.bak"}},
      {"sub", {"Sub"}},
      {"*.none", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(find_all(dir / c.pattern), c.expected);
  }
  // Both separators lead to the folder.
  EXPECT_EQ(find_all(dir.path() + "\\task?.tsk"), (Names{"Task1.tsk", "task2.TSK"}));
}

TEST(QfsFind, EntryKindsAndFailures) {
  TempDir dir;
  ASSERT_EQ(q_fs_mkdir((dir / "folder").c_str()), 1);
  std::ofstream(dir / "file") << "x";
  // Both entries match, and "file" sorts before "folder" because 'i' comes before 'o', so the
  // checks below can rely on the order.
  QFindContext* c = q_fs_find_first((dir / "f*").c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(q_fs_find_name(c), "file");
  EXPECT_EQ(q_fs_find_is_dir(c), 0);
  ASSERT_EQ(q_fs_find_next(c), 1);
  EXPECT_STREQ(q_fs_find_name(c), "folder");
  EXPECT_EQ(q_fs_find_is_dir(c), 1);
  EXPECT_EQ(q_fs_find_close(c), 1);

  // An existing folder without a match and a missing folder both return null; only the last error
  // tells them apart, so it is read right after each call.
  EXPECT_EQ(q_fs_find_first((dir / "nothing*").c_str()), nullptr);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(q_fs_find_first((dir / "missing/*").c_str()), nullptr);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(q_fs_find_first(nullptr), nullptr);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(q_fs_find_next(nullptr), 0);
  EXPECT_EQ(q_fs_find_name(nullptr), nullptr);
  EXPECT_EQ(q_fs_find_close(nullptr), 0);
}

// Calls the matcher directly, which allows names no folder can hold, such as "". For "*abc"
// against "ababc", a star taking nothing matches "ab" and then fails on 'c' against 'a'; the star
// must take the first "ab" before the rest fits.
TEST(QfsFind, WildcardRule) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "noextension", true},  // every name
      {"*.*", ".", true},
      {"*.", "a.b", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"*abc", "ababc", true},  // needs back-tracking
      {"?", "", false},
      {"??", "ab", true},
      {"??", "abc", false},
      {"*", "", true},
      {"A?C", "abc", true},
      {"abc", "abd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(q_wildcard_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
