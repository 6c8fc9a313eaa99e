// The qsdk tool end to end: each command run as a process, its output and
// exit status checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/port/tests/run_capture.h"
#include "common/port/tests/temp_dir.h"

namespace {

// Runs bin/qsdk with the arguments, collecting standard output.
vr::test::RunResult run_qsdk(const std::vector<std::string>& args) {
  // VR_BIN_DIR names the directory holding the built tool; without it the tool is looked for in
  // the working directory. The arguments go on as separate words, so spaces and line ends in them
  // need no quoting.
  const char* bin = std::getenv("VR_BIN_DIR");
  std::vector<std::string> words{std::string(bin ? bin : ".") + "/qsdk"};
  words.insert(words.end(), args.begin(), args.end());
  return vr::test::run_capture(words);
}

TEST(QsdkTool, Commands) {
  vr::test::TempDir dir;
  std::ofstream(dir / "digits") << "123456789";
  std::ofstream(dir / "abc") << "abc";
  const std::string log = dir / "tool.log";
  // Status and output are compared exactly. The order matters for the two log cases, which append
  // to the same file. A child's own exit code is only printed: "exit 3" gives status 0 with "exit
  // code 3", while running out of time gives -1 and status 1.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"crc32", dir / "digits"}, 0, "2DFD2D88\n"},
      {{"md5", dir / "abc"}, 0, "900150983cd24fb0d6963f7d28e17f72\n"},
      {{"crc32", dir / "missing"}, 1, ""},
      {{"log", "--file", log, "first line"}, 0, ""},
      {{"log", "--file", log, "second\n"}, 0, ""},
      {{"log", "no file given"}, 2, ""},
      {{"run", "/bin/sh", "-c", "exit 3"}, 0, "exit code 3\n"},
      {{"run", "/bin/sh", "-c", "exit 4", "--timeout", "5000"}, 0, "exit code 4\n"},
      {{"run", "--timeout", "100", "/bin/sleep", "5"}, 1, "exit code -1\n"},
      {{"run", "/bin/sleep", "5", "--timeout", "0"}, 0, "exit code 0\n"},
      {{"run", "--timeout", "x", "/bin/true"}, 2, ""},
      {{"--version"}, 0, std::string("qsdk ") + VR_VERSION + "\n"},
      {{"frobnicate"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The joined arguments tell which row failed, since the rows share the same two checks.
    for (const auto& a : c.args) joined += a + " ";
    const auto r = run_qsdk(c.args);
    EXPECT_EQ(r.status, c.status) << joined;
    EXPECT_EQ(r.out, c.out) << joined;
  }
  // Read after the loop, when both log commands have run: "first line" has gained a line end, and
  // "second\n" has not been given another.
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "first line\nsecond\n");
}

}  // namespace
