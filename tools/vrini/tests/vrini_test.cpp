// vrini as operators and tests use it: runs the built tool (no shell) on files in
// a temporary folder and checks its output, exit status and the file it leaves.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/base/testing/run_program.h"
#include "common/ini/tests/temp_dir.h"

// Starts the built vrini anew for every command, so one command can affect the next only through
// the file on disk. The first test runs a fixed sequence of reads and edits on one file and then
// compares its bytes, which shows that untouched lines survive. The second covers making a new
// file and how the two value rules type the same text.
extern char** environ;

namespace {

using vr::testing_ini::ReadBytes;
using vr::testing_ini::TempDir;
using vr::testing_ini::WriteBytes;
using ToolRun = vr::testing::ProgramRun;

ToolRun Vrini(const std::vector<std::string>& args) {
  return vr::testing::run_program(vr::testing::built_program("vrini"), args);
}

TEST(Vrini, GetSetDeleteAndListingsKeepTheRestOfTheFile) {
  TempDir dir;
  const std::string f = dir.File("a.ini");
  WriteBytes(f, "; keep\r\n[General]\r\nPort = 8100\r\n\r\n[Other]\r\nk = \"x y\"\r\n");
  // The order counts, as each step works on what the earlier ones saved. Name is listed before
  // Port because a new key goes to the top of its section, and the second delete of Other gives 1
  // because the first removed it.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* out;
  } steps[] = {
      {{"get", f, "general", "port"}, 0, "8100\n"},
      {{"get", f, "Other", "k"}, 0, "x y\n"},
      {{"get", f, "General", "absent"}, 1, ""},
      {{"get", f, "Absent", "k"}, 1, ""},
      {{"set", f, "General", "Name", "two words"}, 0, ""},
      {{"get", f, "General", "Name"}, 0, "two words\n"},
      {{"sections", f}, 0, "General\nOther\n"},
      {{"keys", f, "General"}, 0, "Name\t\"two words\"\nPort\t8100\n"},
      {{"keys", f, "Nope"}, 1, ""},
      {{"delete", f, "General", "Port"}, 0, ""},
      {{"delete", f, "Other"}, 0, ""},
      {{"delete", f, "Other"}, 1, ""},
      {{"set", f, "General", "bad key", "v"}, 3, ""},
      {{"get", f}, 2, ""},
      {{"frobnicate", f}, 2, ""},
  };
  for (const auto& s : steps) {
    ToolRun r = Vrini(s.args);
    EXPECT_EQ(r.status, s.status) << s.args[0] << " " << s.args.back();
    EXPECT_EQ(r.out, s.out) << s.args[0] << " " << s.args.back();
  }
  // The comment, the blank line and the CRLF endings are kept, the new line takes CRLF too, and
  // the refused "bad key" has left no trace.
  EXPECT_EQ(ReadBytes(f), "; keep\r\n[General]\r\nName\t= \"two words\"\r\n\r\n");
}

TEST(Vrini, SetMakesAMissingFileAndDumpShowsBothValueRules) {
  TempDir dir;
  const std::string made = dir.File("new.ini");
  ASSERT_EQ(Vrini({"set", made, "S", "k", "1"}).status, 0);
  EXPECT_EQ(ReadBytes(made), "\n[S]\nk\t= 1\n");

  const std::string doc = dir.File("r.rsp");
  // The values are chosen to differ between the rules. "1F" is hexadecimal 31 for the services,
  // while the console stops at the F and gets 1; year 99 becomes 2099 or stays 0099.
  WriteBytes(doc, "[General]\nA = 1F\nB = 12/31/99\nC = \"t\"\n[Next]\nD = 1\n");
  ToolRun services = Vrini({"dump", doc});
  EXPECT_EQ(services.status, 0);
  EXPECT_EQ(services.out,
            "[General]\nulong\tA = 31\ndate\tB = 12/31/2099\nstring\tC = \"t\"\n[Next]\nlong\tD = 1\n");
  // The stop name matches [General] in spite of its case, and that section is still loaded; only
  // [Next] is left out.
  ToolRun console = Vrini({"dump", doc, "--console-rules", "--stop", "general"});
  EXPECT_EQ(console.status, 0);
  EXPECT_EQ(console.out, "[General]\nlong\tA = 1\ndate\tB = 12/31/0099\nstring\tC = \"t\"\n");
  // A key ahead of any section makes the load fail.
  WriteBytes(doc, "k = 1\n");
  EXPECT_EQ(Vrini({"dump", doc}).status, 3);
  ToolRun version = Vrini({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vrini ", 0), 0u);
}

}  // namespace
