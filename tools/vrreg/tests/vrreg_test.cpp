// vrreg as operators and scripts use it: a sequence of commands with their
// output and exit status, checked against the store the library reads.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/file_util.h"
#include "common/base/machine_env.h"
#include "common/base/testing/run_program.h"
#include "common/base/testing/temp_dir.h"
#include "common/registry/registry.h"

namespace vr {
namespace {

namespace fs = std::filesystem;

using ToolRun = testing::ProgramRun;

// Runs vrreg beside this test with `args`; its standard output, its errors dropped.
ToolRun run_vrreg(const std::vector<std::string>& args) {
  // Because errors are dropped, the expected output of a refused command is the empty string, and
  // only the status tells the reasons apart.
  return testing::run_program(path_join(executable_dir(), "vrreg"), args, testing::ErrorOutput::kDropped);
}

// The steps form one story on one store: each is a separate process, so whatever a later step sees
// must have been written to disk by an earlier one. Inserting or moving a step can change the
// output expected further down. The statuses seen are 0 for done, 1 for a key or value that is not
// there, 2 for a refused value or command, and 3 for a malformed key path.
TEST(VrregTest, CommandsOutputsAndStatuses) {
  const vr::testing::TempDir tmp("vr_vrreg_test");
  const std::string root = tmp.path();
  const std::string key = "SOFTWARE\\Norvane\\Vestrel Bug Report";
  // Lookups ignore case, but list shows names as first written and in the order they were set; Ten
  // is deleted beforehand so that it does not appear. 0xFFFFFFFF, or 4294967295, is the largest
  // dword taken, and 4294967296 is refused. The "get X" after the refusals returns 1 only if none
  // of them stored anything.
  struct Step {
    std::vector<std::string> args;
    int status;
    const char* out;  // nullptr: not checked
  } steps[] = {
      {{"set", key, "Configuration", "--dword", "2"}, 0, ""},
      {{"set", key, "AppPath", "--string", "/opt/a b/tool"}, 0, ""},
      {{"set", key, "Blob", "--binary", "00FF7f"}, 0, ""},
      {{"set", key, "Big", "--dword", "0xFFFFFFFF"}, 0, ""},
      {{"get", "software\\norvane\\vestrel bug report", "configuration"}, 0, "2\n"},
      {{"get", key, "AppPath"}, 0, "/opt/a b/tool\n"},
      {{"get", key, "Blob"}, 0, "00ff7f\n"},
      {{"get", key, "Big"}, 0, "4294967295\n"},
      {{"set", key, "Ten", "--dword", "010"}, 0, ""},  // decimal, never octal
      {{"get", key, "Ten"}, 0, "10\n"},
      {{"delete", key, "Ten"}, 0, ""},
      {{"get", key, "Missing"}, 1, ""},
      {{"list", "SOFTWARE\\Norvane"}, 0, "key\tVestrel Bug Report\n"},
      {{"list", key}, 0,
       "value\tConfiguration\tdword\t2\nvalue\tAppPath\tstring\t/opt/a b/tool\n"
       "value\tBlob\tbinary\t00ff7f\nvalue\tBig\tdword\t4294967295\n"},
      // Refused values change nothing.
      {{"set", key, "X", "--dword", "4294967296"}, 2, ""},
      {{"set", key, "X", "--dword", "-1"}, 2, ""},
      {{"set", key, "X", "--dword", "12abc"}, 2, ""},
      {{"set", key, "X", "--dword", "\t5"}, 2, ""},
      {{"set", key, "X", "--dword", "0x"}, 2, ""},
      {{"set", key, "X", "--dword", "0x-1"}, 2, ""},
      {{"set", key, "X", "--binary", "abc"}, 2, ""},
      {{"set", key, "X", "--binary", "zz"}, 2, ""},
      {{"set", "A\\\\B", "X", "--dword", "1"}, 3, ""},
      {{"get", key, "X"}, 1, ""},
      {{"delete", key, "Blob"}, 0, ""},
      {{"delete", key, "Blob"}, 1, ""},
      {{"delete", "SOFTWARE\\Norvane"}, 0, ""},
      {{"list", key}, 1, ""},
      {{"frobnicate"}, 2, ""},
  };
  for (const auto& s : steps) {
    // The root goes before the command, so that every step works on the temporary store.
    std::vector<std::string> args{"--root", root};
    args.insert(args.end(), s.args.begin(), s.args.end());
    std::string shown;
    for (const auto& a : s.args) shown += a + " ";
    ToolRun r = run_vrreg(args);
    EXPECT_EQ(r.status, s.status) << shown;
    if (s.out != nullptr) {
      EXPECT_EQ(r.out, s.out) << shown;
    }
  }
  // Read through the library, not the tool: the delete must take the key with its subkey and leave
  // the parent in place.
  EXPECT_FALSE(RegistryStore(root).key_exists("SOFTWARE\\Norvane"));
  EXPECT_TRUE(RegistryStore(root).key_exists("SOFTWARE"));
  ToolRun v = run_vrreg({"--version"});
  EXPECT_EQ(v.status, 0);
  // Only the prefix is compared, so the test does not depend on the version number.
  EXPECT_TRUE(v.out.starts_with("vrreg ")) << v.out;
  fs::remove_all(root);
}

}  // namespace
}  // namespace vr
