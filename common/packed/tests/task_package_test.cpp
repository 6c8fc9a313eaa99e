// Task packages: the dependency list, its resolution, and the template checks.
#include <gtest/gtest.h>

#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/packed/tests/test_dir.h"

namespace vr {
namespace {

using testing::TestDir;
using testing::read_bytes;
using testing::text_bytes;
using testing::write_bytes;

// Builds packages from small task trees in a temporary folder and checks their member order, bytes
// and return codes. The packages are read back through the list and unpack functions, so writer
// and reader are tested against each other. Builder tests compare its output with that of
// BuildTaskPackage and show what a builder remembers between packages. The remaining tests run the
// dependency collector, the template checks and the group deletion on short ini texts.
void write_text(const std::string& path, const std::string& text) { write_bytes(path, text_bytes(text)); }

std::vector<std::string> member_names(const std::string& package) {
  std::vector<PackedMemberInfo> members;
  // A failed list is reported but does not stop the test; the caller then compares the names
  // gathered so far.
  EXPECT_EQ(PackageList(package, &members), 1);
  std::vector<std::string> names;
  for (auto& m : members) names.push_back(m.header.name);
  return names;
}

TEST(TaskPackage, DescriptionFirstThenDependenciesUpToTheFirstGap) {
  TestDir dir;
  std::filesystem::create_directories(dir / "tasks/bin");
  std::filesystem::create_directories(dir / "abs");
  write_text(dir / "tasks/bin/a.dll", "relative with backslash");
  write_text(dir / "tasks/b.cfg", "relative");
  write_text(dir / "abs/c.dat", "absolute");
  write_text(dir / "abs/never.dat", "after the gap");
  const std::string desc = dir / "tasks/00000001.tsk";
  // 0003 is left out, so the list ends after 0002. never.dat does exist, which means its absence
  // from the package comes from the gap and not from a missing file.
  write_text(desc, "[Task]\nName = t\n[Dependencies]\n0000 = bin\\a.dll\n0001 = b.cfg\n0002 = " +
                       (dir / "abs/c.dat") + "\n0004 = " + (dir / "abs/never.dat") + "\n");
  ASSERT_EQ(BuildTaskPackage(desc, dir / "t.xip"), 1);
  // Members carry base names alone: "bin\a.dll" is found in the bin folder but stored as "a.dll".
  EXPECT_EQ(member_names(dir / "t.xip"),
            (std::vector<std::string>{"00000001.tsk", "a.dll", "b.cfg", "c.dat"}));

  std::filesystem::create_directory(dir / "agent");
  ASSERT_EQ(UnpackTaskPackage(dir / "t.xip", dir / "agent"), 1);
  EXPECT_EQ(read_bytes(dir / "agent/a.dll"), text_bytes("relative with backslash"));
  EXPECT_EQ(read_bytes(dir / "agent/c.dat"), text_bytes("absolute"));
  // The description travels unchanged, with its dependency values still as written on the packing
  // side.
  EXPECT_EQ(read_bytes(dir / "agent/00000001.tsk"), read_bytes(desc));
}

TEST(TaskPackage, FailuresDeleteThePackage) {
  TestDir dir;
  // -1 means the description itself could not be read; -2 below means it was read but the package
  // could not be completed.
  EXPECT_EQ(BuildTaskPackage(dir / "missing.tsk", dir / "t.xip"), -1);
  EXPECT_FALSE(std::filesystem::exists(dir / "t.xip"));

  write_text(dir / "d.tsk", "[Dependencies]\n0000 = not-there.dll\n");
  EXPECT_EQ(BuildTaskPackage(dir / "d.tsk", dir / "t.xip"), -2);
  EXPECT_FALSE(std::filesystem::exists(dir / "t.xip"));

  EXPECT_EQ(BuildTaskPackage(dir / "d.tsk", dir / "no-such-folder/t.xip"), -2);
}

// A builder packs from the description's text in memory and packs each
// dependency once for all its packages; what it writes is what
// BuildTaskPackage writes from the description's file.
TEST(ServerCostTaskPackages, ABuilderWritesTheBytesOfBuildTaskPackage) {
  TestDir dir;
  std::filesystem::create_directories(dir / "tasks/bin");
  write_text(dir / "tasks/bin/a.dll", std::string(300000, 'a') + "tail");  // packed in several pieces
  write_text(dir / "tasks/b.cfg", "relative");
  write_text(dir / "abs.dat", "absolute");
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"no dependencies", "[Task]\nName = t\n"},
      {"relative, backslash and absolute dependencies, a gap",
       "[Task]\nName = t\n[Dependencies]\n0000 = bin\\a.dll\n0001 = b.cfg\n0002 = " + (dir / "abs.dat") +
           "\n0004 = b.cfg\n"},
      {"a description larger than a piece",
       "[Task]\nName = t\nText = " + std::string(600000, 'x') + "\n[Dependencies]\n0000 = b.cfg\n"},
      {"the same dependencies again, another machine",
       "[Task]\nMachine_id = 0000000B\n[Dependencies]\n0000 = bin\\a.dll\n0001 = b.cfg\n"},
  };
  // Sharing the builder lets the last case reuse a.dll and b.cfg from earlier ones, so a fault in
  // reused bytes would show up in the comparison.
  TaskPackageBuilder builder;  // one for every case, as a launch uses it
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own description name, and both ways of building get the same one, because
    // the name is stored in the first member.
    const std::string desc = dir / ("tasks/0000000" + std::to_string(++n) + ".tsk");
    write_text(desc, c.text);
    ASSERT_EQ(BuildTaskPackage(desc, dir / "plain.xip"), 1);
    const auto ini = IniTreeDb::FromText(desc, c.text);
    ASSERT_TRUE(ini);
    ASSERT_EQ(builder.Build(desc, *ini, c.text, dir / "built.xip"), 1);
    // Comparing whole files covers headers, order and compressed data at once. In the second case
    // it also shows that both ways stop at the missing 0003.
    EXPECT_EQ(read_bytes(dir / "built.xip"), read_bytes(dir / "plain.xip"));
  }
}

TEST(ServerCostTaskPackages, ADependencyIsReadOnceAndAFailedOneFailsEveryPackage) {
  TestDir dir;
  write_text(dir / "dep.dll", "first");
  // The tree supplies the dependency list while the text passed to Build becomes the first member.
  // They differ here, which shows that Build does not parse the text again.
  const auto ini = IniTreeDb::FromText(dir / "t.tsk", "[Dependencies]\n0000 = dep.dll\n");
  const auto missing = IniTreeDb::FromText(dir / "t.tsk", "[Dependencies]\n0000 = gone.dll\n");
  ASSERT_TRUE(ini && missing);
  TaskPackageBuilder builder;
  ASSERT_EQ(builder.Build(dir / "t.tsk", *ini, "any text", dir / "1.xip"), 1);
  // Changed after the first package: the later ones of this builder hold the
  // bytes packed then, a new builder reads the file again.
  write_text(dir / "dep.dll", "changed");
  ASSERT_EQ(builder.Build(dir / "t.tsk", *ini, "any text", dir / "2.xip"), 1);
  // dep.dll now holds "changed" on disk, so equal packages prove that the builder did not read it
  // a second time.
  EXPECT_EQ(read_bytes(dir / "2.xip"), read_bytes(dir / "1.xip"));
  TaskPackageBuilder fresh;
  ASSERT_EQ(fresh.Build(dir / "t.tsk", *ini, "any text", dir / "3.xip"), 1);
  std::filesystem::create_directory(dir / "out");
  ASSERT_EQ(UnpackTaskPackage(dir / "3.xip", dir / "out"), 1);
  EXPECT_EQ(read_bytes(dir / "out/dep.dll"), text_bytes("changed"));
  EXPECT_EQ(read_bytes(dir / "out/t.tsk"), text_bytes("any text"));

  // A missing dependency fails its package and leaves nothing at its path
  // (not even an older package), also once the file has come.
  write_text(dir / "4.xip", "an older package");
  // The older file is removed although packing fails before the output is ever opened.
  EXPECT_EQ(builder.Build(dir / "t.tsk", *missing, "any text", dir / "4.xip"), -2);
  EXPECT_FALSE(std::filesystem::exists(dir / "4.xip"));
  write_text(dir / "gone.dll", "late");
  // The failure is remembered under the resolved path, so the builder returns -2 again without
  // looking at the new file.
  EXPECT_EQ(builder.Build(dir / "t.tsk", *missing, "any text", dir / "5.xip"), -2);
  EXPECT_FALSE(std::filesystem::exists(dir / "5.xip"));
  // dep.dll is already packed in this builder, so this -2 comes from opening the output path.
  EXPECT_EQ(builder.Build(dir / "t.tsk", *ini, "any text", dir / "no-such-folder/6.xip"), -2);
}

TEST(TaskPackage, CollectListsTaskFilesOfGroupFolders) {
  TestDir dir;
  std::filesystem::create_directories(dir / "g/sub");
  write_text(dir / "g/one.task", "");
  write_text(dir / "g/sub/two.task", "");
  write_text(dir / "g/skip.TASK", "");   // the ending is compared exactly
  write_text(dir / "g/skip.txt", "");
  // [Other] is not a group and is passed over. "Group" with a capital still counts, as the type is
  // compared without case.
  write_text(dir / "t.ini", "[Scan]\nType = Group\nIFolder = " + dir.path() + "/g\n[Other]\nType = item\n");
  ASSERT_EQ(CollectTaskDependencies(dir / "t.ini"), 1);
  auto ini = IniTreeDb::Load(dir / "t.ini");
  ASSERT_TRUE(ini);
  std::string v;
  ASSERT_EQ(ini->GetValue("Dependencies", "0000", v), 1);
  // Names are sorted within a folder and a subfolder is entered at its own place: "one.task" comes
  // before "sub", so it gets 0000 and sub/two.task gets 0001.
  EXPECT_EQ(v, dir / "g/one.task");
  ASSERT_EQ(ini->GetValue("Dependencies", "0001", v), 1);
  EXPECT_EQ(v, dir / "g/sub/two.task");
  // Two entries and no more: this is where a wrongly accepted skip.TASK or skip.txt would appear.
  EXPECT_NE(ini->GetValue("Dependencies", "0002", v), 1);
  EXPECT_EQ(CollectTaskDependencies(dir / "missing.ini"), -1);
}

TEST(TaskPackage, TemplateChecksCountProblems) {
  struct Case {
    const char* what;
    const char* text;
    int problems;
  };
  // A group counts one problem each for "IFolder" and "UCmd", so the bare group gives 2. In the
  // last case the item lacks two keys, yet the group adds just 1 for it; its "Group = g" still
  // matches [G].
  const std::vector<Case> cases = {
      {"no sections", "; only a comment\n", -1},
      {"complete group and item",
       "[G]\nType = group\nIFolder = x\nUCmd = run\n[I]\nGroup = G\nImage = a\nqCommID = 5\n", 0},
      {"group without IFolder and UCmd", "[G]\nType = group\n", 2},
      {"UCmd undefined, Version missing", "[G]\nType = GROUP\nIFolder = x\nUCmd = undefined\n", 1},
      {"item without Image and qCommID adds one for the group",
       "[G]\nType = group\nIFolder = x\nUCmd = y\n[I]\nGroup = g\n", 1},
  };
  TestDir dir;
  for (const Case& c : cases) {
    write_text(dir / "t.ini", c.text);
    EXPECT_EQ(CheckTaskTemplateFile(dir / "t.ini"), c.problems) << c.what;
  }
  auto ini = IniTreeDb::FromText(dir / "x.ini", "[G]\nType = group\n[I]\nGroup = G\n[J]\nGroup = G\nImage = undefined\n");
  ASSERT_TRUE(ini);
  // Called directly, the check counts each key: [I] lacks both for 2, and [J] has an undefined
  // "Image" and no "qCommID" for 2 more.
  EXPECT_EQ(ValidateTaskGroupEntry(*ini, "G"), 4);
  EXPECT_EQ(CheckTaskTemplateFile(dir / "missing.ini"), -1);
}

TEST(TaskPackage, DeleteGroupSectionsRemovesMembersAndTheGroup) {
  // The path does not exist, so the test depends on the tree in memory alone.
  auto ini = IniTreeDb::FromText("/nonexistent/x.ini",
                                 "[G]\nType = group\n[I]\nGroup = g\n[K]\nGroup = other\n[J]\nGroup = G\n");
  ASSERT_TRUE(ini);
  EXPECT_EQ(DeleteGroupSections(*ini, "G"), 1);
  // [I] and [J] go although their values differ in case, while [K] stays because it names another
  // group.
  EXPECT_EQ(ini->SectionNames(), std::vector<std::string>{"K"});
  // The section [G] is already gone, so deleting it again gives -1.
  EXPECT_EQ(DeleteGroupSections(*ini, "G"), -1);
}

}  // namespace
}  // namespace vr
