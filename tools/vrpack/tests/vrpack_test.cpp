// vrpack as operators run it: create, list, task, extract, and its failures.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "common/base/testing/run_program.h"
#include "common/packed/tests/test_dir.h"

// Drives the built vrpack on files in a temporary folder and judges it by exit status, listing
// text and the files it leaves. The first test packs two files, lists and unpacks them, then
// reuses one as the dependency of a task package. The second runs commands that must fail and
// checks that they leave no package behind.
extern char** environ;

namespace {

using vr::testing::TestDir;
using vr::testing::read_bytes;
using vr::testing::text_bytes;
using vr::testing::write_bytes;
using Outcome = vr::testing::ProgramRun;

// Runs vrpack with `args` (no shell), its stdout and stderr collected.
Outcome vrpack(const std::vector<std::string>& args) {
  return vr::testing::run_program(vr::testing::built_program("vrpack"), args, vr::testing::ErrorOutput::kCollected);
}

TEST(Vrpack, CreateListExtractAndTask) {
  TestDir dir;
  write_bytes(dir / "a.txt", text_bytes("alpha"));
  // Larger than 65536, so a size cut to 16 bits would bring back 4464 bytes and fail the
  // comparison after extraction.
  write_bytes(dir / "b.bin", vr::testing::random_bytes(70000, 4));
  ASSERT_EQ(vrpack({"create", dir / "p.xip", dir / "a.txt", dir / "b.bin"}).status, 0);
  Outcome list = vrpack({"list", dir / "p.xip"});
  EXPECT_EQ(list.status, 0);
  // The unpacked size is right-aligned in ten places: nine spaces and the 5 of "alpha".
  EXPECT_NE(list.out.find("         5 "), std::string::npos) << list.out;
  // The space before and the newline after pin the whole name: the file was given with its folder,
  // but is listed without it.
  EXPECT_NE(list.out.find(" a.txt\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(" b.bin\n"), std::string::npos) << list.out;
  std::filesystem::create_directory(dir / "out");
  ASSERT_EQ(vrpack({"extract", dir / "p.xip", dir / "out"}).status, 0);
  EXPECT_EQ(read_bytes(dir / "out/b.bin"), read_bytes(dir / "b.bin"));

  write_bytes(dir / "t.tsk", text_bytes("[Dependencies]\n0000 = a.txt\n"));
  ASSERT_EQ(vrpack({"task", dir / "t.tsk", dir / "t.xip"}).status, 0);
  Outcome tl = vrpack({"list", dir / "t.xip"});
  // The description must come before its dependency in the package.
  EXPECT_LT(tl.out.find(" t.tsk\n"), tl.out.find(" a.txt\n")) << tl.out;
}

TEST(Vrpack, FailuresAndUsage) {
  TestDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 1 stands for a well-formed command that could not be carried out, 2 for a wrong command
  // line.
  const std::vector<Case> cases = {
      {{"extract", dir / "missing.xip", dir.path()}, 1},
      {{"create", dir / "p.xip", dir / "missing.txt"}, 1},
      {{"task", dir / "missing.tsk", dir / "t.xip"}, 1},
      {{"list"}, 2},
      {{"frobnicate", "x"}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(vrpack(c.args).status, c.status) << c.args[0];
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.xip"));
  // The package is opened before the first input is added, so it already exists when missing.txt
  // fails and has to be removed again.
  EXPECT_FALSE(std::filesystem::exists(dir / "p.xip")) << "a failed create leaves no package";
  Outcome v = vrpack({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("vrpack ", 0), 0u) << v.out;
}

}  // namespace
