// taskstemplates.dat on real folders: the sections of each template, numbers
// used up by a template that cannot be loaded, dependency keys without gaps,
// and the task package built from the catalogue carrying every bitmap.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/packed/template_files.h"
#include "server/templates/template_catalogue.h"

namespace vr::templates {
namespace {

namespace fs = std::filesystem;

// ASSERT_TRUE needs a function that returns void. When it fails it leaves only this helper: the
// calling test runs on, but is marked as failed.
void put(const std::string& path, const std::string& text) { ASSERT_TRUE(write_file_atomic(path, text)); }

// Gives each test its own root with an empty templates folder. The catalogue path lies beside that
// folder, not in it, so the written file never becomes part of what is being listed.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_ / "Task Templates";
    fs::create_directories(folder_);
    catalogue_ = root_ / "taskstemplates.dat";
  }
  // Loads the catalogue from disk on each call, so it sees what was really written. "<missing>"
  // keeps an absent key, or a file that cannot be loaded, apart from a key with an empty value.
  std::string get(const char* section, const char* key) {
    auto ini = IniTreeDb::Load(catalogue_);
    std::string v;
    if (!ini || ini->GetValue(section, key, v) != 1) return "<missing>";
    return v;
  }
  std::vector<std::string> dependency_values() {
    auto ini = IniTreeDb::Load(catalogue_);
    std::vector<std::string> out;
    // Reads "0000", "0001" and so on up to the first absent key. A gap in the numbering would cut
    // the list short and fail the comparison in the test. If the catalogue does not load, the
    // result is empty.
    for (int n = 0; ini; ++n) {
      char key[16];
      std::snprintf(key, sizeof key, "%04d", n);
      std::string v;
      if (ini->GetValue("Dependencies", key, v) != 1) break;
      out.push_back(v);
    }
    return out;
  }

  vr::testing::TempDir root_{"vr_tplcat"};
  std::string folder_;
  std::string catalogue_;
};

TEST_F(CatalogueTest, EmptyFolderGivesOnlyTheCount) {
  ASSERT_EQ(WriteTaskTemplatesCatalogue(folder_, catalogue_), 0);
  auto ini = IniTreeDb::Load(catalogue_);
  ASSERT_TRUE(ini);
  // Comparing the whole list of sections also proves that no empty "Dependencies" section is
  // written.
  EXPECT_EQ(ini->SectionNames(), std::vector<std::string>{"Templates"});
  EXPECT_EQ(get("Templates", "Files"), "0");
}

TEST_F(CatalogueTest, SectionsAndDependenciesOfEveryTemplate) {
  // A: every key; B: cannot be loaded (a dangling link), uses up number 1;
  // C: no Icon_bmp and no script; D: a bitmap that is not there and one that
  // names a file outside the folder.
  put(folder_ + "/A.tsi",
      "[Task]\nType\t= script\nName\t= Alpha\nIcon_bmp\t= a_icon.bmp\nList_bmp\t= a_list.bmp\n"
      "Context_bmp\t= a_ctx.bmp\n[Script]\nName\t= Alpha script\n[Display]\nGroup\t= Tools\\Disk\n");
  ASSERT_EQ(::symlink((root_ / "gone.tsi").c_str(), (folder_ + "/B.tsi").c_str()), 0);
  put(folder_ + "/C.tsi", "[Task]\nName\t= Gamma\nList_bmp\t= c_list.bmp\nContext_bmp\t= c_ctx.bmp\n");
  put(folder_ + "/D.tsi", "[Task]\nIcon_bmp\t= d_missing.bmp\nList_bmp\t= ../secret.bmp\n[Script]\nName\t= Delta\n");
  for (const char* bmp : {"a_icon.bmp", "a_list.bmp", "a_ctx.bmp", "c_list.bmp", "c_ctx.bmp"}) {
    put(folder_ + "/" + bmp, std::string("bits of ") + bmp);
  }
  // This file really exists, so its absence from the dependencies below comes from the "../" in
  // the name and not from a missing file.
  put(root_ / "secret.bmp", "outside");

  ASSERT_EQ(WriteTaskTemplatesCatalogue(folder_, catalogue_), 0);
  // The count includes B: four templates are counted, but only Template0, Template2 and Template3
  // have sections.
  EXPECT_EQ(get("Templates", "Files"), "4");
  EXPECT_EQ(get("Template0", "TaskType"), "script");
  EXPECT_EQ(get("Template0", "TaskName"), "Alpha");
  EXPECT_EQ(get("Template0", "Icon_bmp"), "a_icon.bmp");
  EXPECT_EQ(get("Template0", "ScriptName"), "Alpha script");
  EXPECT_EQ(get("Template0", "FileName"), folder_ + "/A.tsi");
  EXPECT_EQ(get("Template0", "GroupName"), "Tools\\Disk");
  auto ini = IniTreeDb::Load(catalogue_);
  ASSERT_TRUE(ini);
  EXPECT_FALSE(ini->HasSection("Template1"));
  EXPECT_EQ(get("Template2", "TaskName"), "Gamma");
  EXPECT_EQ(get("Template2", "Icon_bmp"), "<missing>");
  EXPECT_EQ(get("Template2", "FileName"), "<missing>");  // written only with ScriptName
  EXPECT_EQ(get("Template3", "ScriptName"), "Delta");

  // Dependencies follow template order and, within a template, Icon, List, Context. Neither of D's
  // bitmaps appears: one does not exist, the other points out of the folder.
  const std::vector<std::string> expected = {folder_ + "/a_icon.bmp", folder_ + "/a_list.bmp",
                                             folder_ + "/a_ctx.bmp", folder_ + "/c_list.bmp",
                                             folder_ + "/c_ctx.bmp"};
  EXPECT_EQ(dependency_values(), expected);

  // The console's package: the catalogue first, then every bitmap.
  const std::string package = catalogue_ + ".xtmp";
  // Success is 1 here, while WriteTaskTemplatesCatalogue reports it as 0.
  ASSERT_EQ(BuildTaskPackage(catalogue_, package), 1);
  std::vector<PackedMemberInfo> members;
  ASSERT_EQ(PackageList(package, &members), 1);
  std::vector<std::string> names;
  for (const auto& m : members) names.push_back(m.header.name);
  // Members carry bare file names, although the catalogue lists the bitmaps with their full paths.
  EXPECT_EQ(names, (std::vector<std::string>{"taskstemplates.dat", "a_icon.bmp", "a_list.bmp", "a_ctx.bmp",
                                             "c_list.bmp", "c_ctx.bmp"}));
}

TEST_F(CatalogueTest, SharedBitmapIsListedOnce) {
  put(folder_ + "/A.tsi", "[Task]\nIcon_bmp\t= shared.bmp\n");
  put(folder_ + "/B.tsi", "[Task]\nIcon_bmp\t= shared.bmp\nList_bmp\t= b.bmp\n");
  put(folder_ + "/shared.bmp", "s");
  put(folder_ + "/b.bmp", "b");
  ASSERT_EQ(WriteTaskTemplatesCatalogue(folder_, catalogue_), 0);
  // The second mention of shared.bmp must not use up a number either: b.bmp has to be "0001". Were
  // it "0002", dependency_values would stop at the gap and return shared.bmp alone.
  EXPECT_EQ(dependency_values(), (std::vector<std::string>{folder_ + "/shared.bmp", folder_ + "/b.bmp"}));
}

TEST_F(CatalogueTest, UnwritableCatalogueFailsAndTemplatesCountInAnyCase) {
  // The parent folder does not exist, so the catalogue cannot be created there.
  EXPECT_EQ(WriteTaskTemplatesCatalogue(folder_, root_ / "no-such-folder/taskstemplates.dat"), -1);
  // Asked before and after the only template is added, so the 1 below can come only from X.TSI
  // with its upper-case extension.
  EXPECT_EQ(AnyTaskTemplatesExist(folder_), 0);
  put(folder_ + "/X.TSI", "[Task]\n");
  EXPECT_EQ(AnyTaskTemplatesExist(folder_), 1);
}

}  // namespace
}  // namespace vr::templates
