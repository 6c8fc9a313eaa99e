// vrtsk: a task file's items as the settings tree builds them, one item edited
// and saved as the tree saves it, and the template index.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/run_program.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"

namespace {

using namespace vr;
using vr::testing::ErrorOutput;
using vr::testing::run_program;

// Runs the built vrtsk program on files in a temporary folder and checks its exit status, its
// standard output and what it leaves on disk. The fixture gives each test its own copy of the
// template task file, so edits reach neither the golden file nor another test. Edits are checked
// by loading the saved file again, refusals by comparing its whole text with the text before.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Complements every byte, the form in which the tests expect a password to be stored: 'n' (0x6E)
// becomes 0x91. Applying it twice gives the text back.
std::string inverted(std::string text) {
  for (char& c : text) c = static_cast<char>(~static_cast<unsigned char>(c));
  return text;
}

class TaskTreeToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() + "/scan.tsi";
    std::filesystem::copy_file(std::string(VR_TASK_TREE_GOLDEN_DIR) + "/template.tsi", file_);
  }
  vr::testing::ProgramRun vrtsk(const std::vector<std::string>& args) {
    return run_program(vr::testing::built_program("vrtsk"), args, ErrorOutput::kDropped);
  }
  std::string value(const std::string& section, const std::string& key) {
    auto ini = IniTreeDb::Load(file_);
    std::string v;
    return ini && ini->GetValue(section, key, v) == 1 ? v : "<none>";
  }

  vr::testing::TempDir dir_;
  std::string file_;
};

TEST_F(TaskTreeToolTest, TreePrintsTheItemsAsTheControlBuildsThem) {
  const auto run = vrtsk({"tree", file_});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, read_text(std::string(VR_VRTSK_GOLDEN_DIR) + "/template_tree.txt"));
}

TEST_F(TaskTreeToolTest, SetEditsOneItemAndSaves) {
  const struct {
    const char* section;
    const char* what;
    const char* text;
    const char* key;
    std::string stored;
  } cases[] = {
      {"Archives", "state", "1", "State", "1"},
      {"report", "value", "/srv/reports", "Value", "/srv/reports"},  // sections by name, any case
      {"Password", "value", "n3w pass", "Value", inverted("n3w pass")},
      {"Full", "state", "1", "State", "1"},
  };
  // The cases edit the same file one after another, so later saves must also keep what earlier
  // ones wrote.
  for (const auto& c : cases) {
    EXPECT_EQ(vrtsk({"set", file_, c.section, c.what, c.text}).status, 0) << c.section;
    EXPECT_EQ(value(c.section, c.key), c.stored) << c.section;
  }
  // The "Full" case above is the edit that leaves "Quick" at 0.
  EXPECT_EQ(value("Quick", "State"), "0");  // selecting a radio item clears its siblings
  EXPECT_EQ(value("PathList", "0001"), "/srv");
}

TEST_F(TaskTreeToolTest, RefusedEditsLeaveTheFileAsItWas) {
  const std::string before = read_text(file_);
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"set", file_, "Password", "value", "p\xc3\xa4ss"}, 1},  // not printable ASCII
      {{"set", file_, "Report", "value", "two\nlines"}, 1},
      {{"set", file_, "NoSuchSection", "value", "x"}, 1},
      {{"set", file_, "PathItem", "value", "x"}, 1},  // an entry template is no item of the tree
      {{"set", file_, "Archives", "state", "on"}, 1},
      {{"set", file_, "Archives", "colour", "1"}, 2},
      {{"set", dir_.path() + "/missing.tsi", "Archives", "state", "1"}, 1},
      {{"tree", dir_.path() + "/missing.tsi"}, 1},
      {{"tree"}, 2},
  };
  // The text is compared after each case, so a failure points to the command that changed the
  // file. "colour" gives 2, not 1, because the file and section are found first and only then is
  // the word rejected as usage.
  for (const auto& c : cases) {
    EXPECT_EQ(vrtsk(c.args).status, c.status) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(read_text(file_), before) << c.args.back();
  }
}

TEST_F(TaskTreeToolTest, IndexPrintsGroupsTemplatesAndBitmaps) {
  // Both x and w name the group A\B, which becomes B nested in A. The expected output has w before
  // x although the catalogue lists x first, and A's own template z before its subgroup.
  const std::string catalogue = dir_.path() + "/taskstemplates.dat";
  ASSERT_TRUE(write_file_atomic(catalogue, std::string("[Templates]\nFiles\t= 3\n"
                                                       "[Template0]\nFileName\t= /s/x.tsi\nScriptName\t= x\nGroupName\t= A\\B\n"
                                                       "[Template1]\nFileName\t= /s/w.tsi\nScriptName\t= w\nGroupName\t= A\\B\n"
                                                       "[Template2]\nFileName\t= /s/z.tsi\nScriptName\t= z\nGroupName\t= A\n")));
  const auto run = vrtsk({"index", catalogue});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "group \"A\" bitmaps=---\n"
            "  template \"z\" file=\"/s/z.tsi\" bitmaps=---\n"
            "  group \"B\" bitmaps=---\n"
            "    template \"w\" file=\"/s/w.tsi\" bitmaps=---\n"
            "    template \"x\" file=\"/s/x.tsi\" bitmaps=---\n");
  EXPECT_EQ(vrtsk({"index", dir_.path() + "/none.dat"}).status, 1);
}

}  // namespace
