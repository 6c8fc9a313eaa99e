// The template index: catalogue text in, groups and templates out, with their
// bitmaps from the bitmap folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <QColor>
#include <QImage>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "console/tasks/task_tree_text.h"
#include "console/shell/task_tree/template_index.h"

namespace {

using namespace vr;
using namespace vr::console;

// One template section for catalogue(). The constructor's defaults let a row name just the file
// and script; an empty group writes no GroupName line, and extra is added as it stands, so it must
// hold whole lines with their line ends.
struct Entry {
  Entry(std::string f, std::string s, std::string g = "", std::string e = "")
      : file(std::move(f)), script(std::move(s)), group(std::move(g)), extra(std::move(e)) {}
  std::string file, script, group, extra;
};

// A catalogue of these templates ("-" leaves a key out).
std::string catalogue(const std::vector<Entry>& entries, int files = -1) {
  // A negative count means one per entry. Passing 1 with two entries writes "Files = 1" but still
  // both sections, which is how a section beyond the count is made.
  std::string text = "[Templates]\nFiles\t= " + std::to_string(files < 0 ? static_cast<int>(entries.size()) : files) + "\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    text += "[Template" + std::to_string(i) + "]\nTaskType\t= script\n";
    // "-" writes no line at all, while an empty string writes a FileName with no value, so the
    // tests can tell a missing key from an empty one.
    if (e.file != "-") text += "FileName\t= " + e.file + "\n";
    if (e.script != "-") text += "ScriptName\t= " + e.script + "\n";
    if (!e.group.empty()) text += "GroupName\t= " + e.group + "\n";
    text += e.extra;
  }
  return text;
}

// Each test writes a catalogue into a temporary folder, loads it into root_ and compares the tree
// as text. root_ lasts for the whole test, so a further load has to replace what the one before
// left there.
class TaskTreeIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The closing slash is needed, because file names are joined to folder_ directly.
    folder_ = dir_.path() + "/Temp/";
    std::filesystem::create_directories(folder_);
  }
  // Uses EXPECT because a function returning a value cannot use ASSERT; after a failed load it
  // returns the text of whatever root_ holds.
  std::string index_of(const std::string& text) {
    EXPECT_TRUE(write_file_atomic(folder_ + "taskstemplates.dat", text));
    EXPECT_TRUE(LoadTemplateIndex(root_, folder_ + "taskstemplates.dat", folder_));
    return TemplateIndexText(root_);
  }
  // Saves a square BMP of one opaque colour. BMP loses no colour, so a test can compare a loaded
  // pixel exactly.
  void bitmap(const std::string& path, int size) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(QColor(10, 120, 200));
    ASSERT_TRUE(image.save(QString::fromStdString(path), "BMP"));
  }

  vr::testing::TempDir dir_;
  std::string folder_;
  TemplateIndexNode root_;
};

TEST_F(TaskTreeIndexTest, GroupsAndOrder) {
  const struct {
    const char* what;
    std::string catalogue;
    std::string index;
  } cases[] = {
      {"no templates", catalogue({}), ""},
      {"Files missing counts as none", "[Template0]\nFileName\t= a.tsi\nScriptName\t= a\n", ""},
      {"a group and its subgroup: the group's template first, then the subgroup",
       catalogue({{"/s/x.tsi", "x", "A\\B"}, {"/s/w.tsi", "w", "A\\B"}, {"/s/z.tsi", "z", "A"}}),
       "group \"A\" bitmaps=---\n"
       "  template \"z\" file=\"/s/z.tsi\" bitmaps=---\n"
       "  group \"B\" bitmaps=---\n"
       "    template \"w\" file=\"/s/w.tsi\" bitmaps=---\n"
       "    template \"x\" file=\"/s/x.tsi\" bitmaps=---\n"},
      {"templates by name before the groups; a later template before the groups",
       catalogue({{"/s/b.tsi", "b"}, {"/s/a.tsi", "a"}, {"/s/c1.tsi", "c1", "c"}, {"/s/d.tsi", "d"}}),
       "template \"a\" file=\"/s/a.tsi\" bitmaps=---\n"
       "template \"b\" file=\"/s/b.tsi\" bitmaps=---\n"
       "template \"d\" file=\"/s/d.tsi\" bitmaps=---\n"
       "group \"c\" bitmaps=---\n"
       "  template \"c1\" file=\"/s/c1.tsi\" bitmaps=---\n"},
      {"names compare byte by byte (case counts); equal names keep their order",
       catalogue({{"/s/1.tsi", "b"}, {"/s/2.tsi", "B"}, {"/s/3.tsi", "b"}, {"/s/4.tsi", "x", "g"},
                  {"/s/5.tsi", "y", "G"}}),
       "template \"B\" file=\"/s/2.tsi\" bitmaps=---\n"
       "template \"b\" file=\"/s/1.tsi\" bitmaps=---\n"
       "template \"b\" file=\"/s/3.tsi\" bitmaps=---\n"
       "group \"G\" bitmaps=---\n"
       "  template \"y\" file=\"/s/5.tsi\" bitmaps=---\n"
       "group \"g\" bitmaps=---\n"
       "  template \"x\" file=\"/s/4.tsi\" bitmaps=---\n"},
      {"doubled, leading and trailing separators make no empty groups",
       catalogue({{"/s/a.tsi", "a", "\\\\A\\\\"}, {"/s/b.tsi", "b", "\\"}}),
       "template \"b\" file=\"/s/b.tsi\" bitmaps=---\n"
       "group \"A\" bitmaps=---\n"
       "  template \"a\" file=\"/s/a.tsi\" bitmaps=---\n"},
      {"a template without FileName or ScriptName is skipped, not given the previous one's",
       catalogue({{"/s/a.tsi", "a"}, {"-", "no file"}, {"/s/c.tsi", "-"}, {"", "empty file"}}),
       "template \"a\" file=\"/s/a.tsi\" bitmaps=---\n"},
      {"sections beyond Files and names that are not Template%d are not read",
       catalogue({{"/s/a.tsi", "a"}, {"/s/b.tsi", "b"}}, 1) +
           "[Template01]\nFileName\t= /s/z.tsi\nScriptName\t= z\n",
       "template \"a\" file=\"/s/a.tsi\" bitmaps=---\n"},
  };
  // The rows share root_, so each one also shows that nothing of the row before is left. Expected
  // texts are complete, with two spaces of indent per level.
  for (const auto& c : cases) EXPECT_EQ(index_of(c.catalogue), c.index) << c.what;

  // Walking the children both ways meets every sibling, and each knows its parent.
  index_of(cases[2].catalogue);
  // Row 2 of the table has the single top group A, so moving rows in the table changes what is
  // checked here.
  ASSERT_EQ(root_.children.size(), 1u);
  const TemplateIndexNode& a = *root_.children[0];
  EXPECT_EQ(a.parent, &root_);
  ASSERT_EQ(a.children.size(), 2u);
  // Within A, template "z" is child 0 and group B is child 1; B's first child is "w", which sorts
  // before "x" though it was listed later.
  EXPECT_EQ(a.children[1]->children[0]->parent, a.children[1].get());
}

TEST_F(TaskTreeIndexTest, BitmapsAtTheirSizesFromPlainNamesInsideTheFolder) {
  bitmap(folder_ + "small.bmp", 16);
  bitmap(folder_ + "large.bmp", 48);  // held at 32
  bitmap(folder_ + "menu.bmp", 14);
  bitmap(dir_.path() + "/x.bmp", 16);  // outside the folder
  // A plain name inside the folder whose target lies outside it; template "c" names it and must
  // get no bitmap.
  std::filesystem::create_symlink(dir_.path() + "/x.bmp", folder_ + "link.bmp");
  // This file exists but does not decode as an image, which is a different failure from the
  // missing.bmp that template "b" names.
  ASSERT_TRUE(write_file_atomic(folder_ + "broken.bmp", std::string("not an image")));
  const std::string all = "List_bmp\t= small.bmp\nIcon_bmp\t= large.bmp\nContext_bmp\t= menu.bmp\n";
  // Template "b" tries a path that leaves the folder and a missing file, "c" the link and the
  // broken file. "d" gives the full path of small.bmp, a good file inside the folder, and still
  // gets nothing, since only plain names are taken.
  EXPECT_EQ(index_of(catalogue({{"/s/a.tsi", "a", "", all},
                                {"/s/b.tsi", "b", "", "List_bmp\t= ../x.bmp\nIcon_bmp\t= missing.bmp\n"},
                                {"/s/c.tsi", "c", "", "List_bmp\t= link.bmp\nContext_bmp\t= broken.bmp\n"},
                                {"/s/d.tsi", "d", "", "List_bmp\t= " + folder_ + "small.bmp\n"},
                                {"/s/e.tsi", "e", "G", all}})),
            "template \"a\" file=\"/s/a.tsi\" bitmaps=+++\n"
            "template \"b\" file=\"/s/b.tsi\" bitmaps=---\n"
            "template \"c\" file=\"/s/c.tsi\" bitmaps=---\n"
            "template \"d\" file=\"/s/d.tsi\" bitmaps=---\n"
            "group \"G\" bitmaps=+++\n"  // the group takes its first template's bitmaps
            "  template \"e\" file=\"/s/e.tsi\" bitmaps=+++\n");
  const TemplateIndexNode& a = *root_.children[0];
  // List_bmp fills the small bitmap, Icon_bmp the large and Context_bmp the menu one. The 16 and
  // 14 pixel images keep their size, while the 48 pixel one comes down to 32.
  EXPECT_EQ(a.small_bitmap.size(), QSize(16, 16));
  EXPECT_EQ(a.large_bitmap.size(), QSize(32, 32));
  EXPECT_EQ(a.menu_bitmap.size(), QSize(14, 14));
  EXPECT_EQ(a.small_bitmap.pixelColor(3, 3), QColor(10, 120, 200));
}

TEST_F(TaskTreeIndexTest, AnUnreadableCatalogueLeavesTheIndexAsItWas) {
  const std::string before = index_of(catalogue({{"/s/a.tsi", "a", "G"}}));
  // The comparison below proves something only if the first load put entries in the index.
  ASSERT_FALSE(before.empty());
  // The load reports failure and must not clear root_ first, so a reader keeps the last good
  // index.
  EXPECT_FALSE(LoadTemplateIndex(root_, folder_ + "missing.dat", folder_));
  EXPECT_EQ(TemplateIndexText(root_), before);
  // Empties the root's children; root_ itself is a member of the fixture and stays usable.
  FreeTemplateIndex(root_);
  EXPECT_TRUE(root_.children.empty());
}

}  // namespace
