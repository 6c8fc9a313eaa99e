// Reading [Task]: required keys, the time-out rule; confining [Dependencies].
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "agent/tasks/task_header.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"

namespace vr::agent::tasks {
namespace {

// Feeds small task texts to the header reader and checks what is accepted and with which values.
// Most texts are parsed in memory, with the path given only as a label for the tree. The
// dependency test needs a real file instead, since the rewriting is done on disk and has to be
// loaded again to be seen.
std::optional<TaskHeader> spec_of(const std::string& text) {
  auto tree = IniTreeDb::FromText("/tmp/x.tsk", text);
  return read_task_header(*tree);
}

// The file gives seconds and the header keeps milliseconds: 30 becomes 30000. Zero, negative,
// missing and unreadable values all fall back to 600000, which is ten minutes, while a full day of
// 86400 seconds is taken as it is.
TEST(TaskHeader, TimeoutRule) {
  struct Case {
    const char* line;  // the Timeout line, "" for none
    int64_t ms;
  } cases[] = {
      {"Timeout\t= 30\n", 30000},
      {"Timeout\t= 0\n", 600000},    // 0 or less: the default
      {"Timeout\t= -5\n", 600000},
      {"", 600000},                  // missing
      {"Timeout\t= soon\n", 600000}, // not a number
      {"Timeout\t= 86400\n", 86400000},
  };
  for (const auto& c : cases) {
    const auto spec =
        spec_of(std::string("[Task]\nName\t= t\nType\t= run\nqCommID\t= 8100\n") + c.line);
    ASSERT_TRUE(spec) << c.line;
    EXPECT_EQ(spec->timeout_ms, c.ms) << c.line;
  }
}

// Name, Type and a numeric qCommID must all stand in [Task]; the same keys under another section
// do not count.
TEST(TaskHeader, RequiredKeys) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"[Task]\nName\t= t\nType\t= run\nqCommID\t= 8100\n", true},
      {"[Task]\nType\t= run\nqCommID\t= 8100\n", false},           // no Name
      {"[Task]\nName\t= t\nqCommID\t= 8100\n", false},             // no Type
      {"[Task]\nName\t= t\nType\t= run\n", false},                 // no qCommID
      {"[Task]\nName\t= t\nType\t= run\nqCommID\t= x\n", false},   // qCommID not a number
      {"[Settings]\nName\t= t\nType\t= run\nqCommID\t= 8100\n", false},  // wrong section
  };
  for (const auto& c : cases) EXPECT_EQ(spec_of(c.text).has_value(), c.ok) << c.text;
  const auto spec = spec_of("[Task]\nName\t= t\nType\t= run\nqCommID\t= 8400\nTemplate\t= \"My tmpl\"\n");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->qcomm_id, 8400u);
  EXPECT_EQ(spec->template_name.value_or("?"), "My tmpl");
  // Template may be missing: the header is still accepted and the name stays unset, not empty.
  EXPECT_FALSE(spec_of("[Task]\nName\t= t\nType\t= run\nqCommID\t= 8400\n")->template_name);
}

TEST(TaskHeader, MessagesNeedTheFlagAndTheText) {
  auto tree = IniTreeDb::FromText(
      "/tmp/x.tsk",
      "[Settings]\nStartMessage\t= 1\nStartMessageText\t= \"Starting now\"\nEndMessage\t= 0\n"
      "EndMessageText\t= \"Done\"\n");
  EXPECT_EQ(start_message(*tree).value_or("?"), "Starting now");
  EXPECT_FALSE(end_message(*tree));  // flag 0
  // The flag is set but there is no text, so there is no message to show.
  auto no_text = IniTreeDb::FromText("/tmp/y.tsk", "[Settings]\nEndMessage\t= 1\n");
  EXPECT_FALSE(end_message(*no_text));
}

TEST(TaskHeader, DependenciesAreConfinedToTheTaskFolder) {
  const vr::testing::TempDir tmp("vr_task_header");
  const std::string dir = tmp.path();
  const std::string file = dir + "/t.tsk";
  ASSERT_TRUE(write_file_atomic(
      file, "[Task]\nName\t= t\n[Dependencies]\n0000\t= C:\\tasks\\tool.exe\n"
            "0001\t= ../../etc/passwd\n0002\t= ..\n0003\t= data.txt\n"));
  // The return value of 1 is not a count of entries, since three of the four are kept here.
  EXPECT_EQ(rewrite_dependencies(file, dir), 1);
  auto tree = IniTreeDb::Load(file);
  ASSERT_TRUE(tree);
  std::string v;
  ASSERT_EQ(tree->GetValue("Dependencies", "0000", v), 1);
  // Only the last part of the path is kept and put behind the task folder, with backslashes cut as
  // well as slashes: "C:\tasks\tool.exe" becomes "tool.exe".
  EXPECT_EQ(v, dir + "/tool.exe");
  ASSERT_EQ(tree->GetValue("Dependencies", "0001", v), 1);
  EXPECT_EQ(v, dir + "/passwd");
  ASSERT_EQ(tree->GetValue("Dependencies", "0002", v), 1);  // ".." dropped, the list closes up
  EXPECT_EQ(v, dir + "/data.txt");
  // The third kept entry has moved up to 0002, so its old number must be gone, or the file would
  // be listed twice.
  EXPECT_NE(tree->GetValue("Dependencies", "0003", v), 1);
  // [Data] Run is confined the same way.
  auto task = IniTreeDb::FromText(file, "[Data]\nRun\t= ..\\..\\bin\\sh\n");
  EXPECT_EQ(run_file(*task, dir).value_or("?"), dir + "/sh");
  auto bad = IniTreeDb::FromText(file, "[Data]\nRun\t= ..\n");
  // A bare ".." leaves no file name to put behind the folder, so no path is returned at all.
  EXPECT_FALSE(run_file(*bad, dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vr::agent::tasks
