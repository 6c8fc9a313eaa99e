// The settings import/export wizard's and the update dialogs' rules without a
// display: the "all" boxes, export paths and their questions, a backup's table
// of contents and unsafe members, the result texts, the update settings view,
// the settings tree's copy and the found-updates list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "console/settings/settings_backup.h"
#include "console/settings/update_jobs.h"
#include "console/settings/update_settings_logic.h"
#include "console/shell/core/result_files.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {
namespace {

namespace fs = std::filesystem;
using vr::testing::TempDir;

// Reads the whole file as bytes. A file that cannot be opened comes back as "", the same as an
// empty one, so compare the result with text known not to be empty.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces a file that already exists. The folder must be there beforehand: a failed open raises
// nothing and simply leaves no file, which would then surface as a puzzling failure later in the
// test.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A package whose members are written as given (names not checked), so a test
// can make the members a hostile backup would hold.
void write_raw_package(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& [name, data] : members) {
    // compressBound gives the worst-case length for the buffer. compress2 then overwrites
    // packed_size with the length really used, and the header and the write below both rely on
    // that smaller number, not on packed.size().
    uLongf packed_size = compressBound(static_cast<uLong>(data.size()));
    std::vector<Bytef> packed(packed_size);
    // ASSERT_EQ leaves this helper, not the test that called it. After a failure here the caller
    // goes on with a truncated package, so look at this message before the later ones.
    ASSERT_EQ(compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uLong>(data.size()), 6),
              Z_OK);
    // A member is its encoded header followed directly by its packed bytes. The CRC is taken over
    // the unpacked data, so a reader can verify it once the member is inflated.
    PackedFileMemberHeader h;
    h.unpacked_size = static_cast<uint32_t>(data.size());
    h.packed_size = static_cast<uint32_t>(packed_size);
    h.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                        static_cast<uInt>(data.size())));
    h.name = name;
    const auto header = h.encode();
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed_size));
  }
}

// The pairs read {checked, enabled}, so {false, false} is the greyed box of a category that the
// backup does not hold.
std::vector<CategoryBox> boxes(std::initializer_list<std::pair<bool, bool>> states) {
  std::vector<CategoryBox> out;
  for (const auto& [checked, enabled] : states) out.push_back({checked, enabled});
  return out;
}

// A click on the "all" box checks the enabled boxes when none or some of them are checked, and
// clears them when they are all checked. With {false, true}, {false, false}, {true, true} the
// state is partial, and the click gives true, false, true: the disabled box in the middle keeps
// its value.
TEST(SettingsDialogsBackup, AllBoxFollowsTheEnabledCategoryBoxes) {
  struct Case {
    std::vector<CategoryBox> boxes;
    AllBoxState state;
    // Holds one entry per box in the same order; the loop below indexes it by the box number, so a
    // shorter list would be read past its end.
    std::vector<bool> after_click;
  };
  const Case cases[] = {
      {boxes({{false, true}, {false, true}, {false, true}}), AllBoxState::kUnchecked, {true, true, true}},
      {boxes({{true, true}, {false, true}, {false, true}}), AllBoxState::kPartial, {true, true, true}},
      {boxes({{true, true}, {true, true}, {true, true}}), AllBoxState::kChecked, {false, false, false}},
      // Import: the boxes of categories the backup lacks are neither counted nor checked.
      {boxes({{true, true}, {false, false}, {true, true}}), AllBoxState::kChecked, {false, false, false}},
      {boxes({{false, true}, {false, false}, {true, true}}), AllBoxState::kPartial, {true, false, true}},
      {boxes({{false, false}, {false, false}}), AllBoxState::kUnchecked, {false, false}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // ClickAllBox changes the boxes in place and the cases are const, so the click works on a
    // copy. The state has to be taken before the click, since it describes the boxes as given.
    auto b = cases[i].boxes;
    EXPECT_EQ(AllBoxStateOf(b), cases[i].state) << "case " << i;
    ClickAllBox(b);
    for (size_t j = 0; j < b.size(); ++j) EXPECT_EQ(b[j].checked, cases[i].after_click[j]) << i << "/" << j;
  }
}

TEST(SettingsDialogsBackup, ExportPathsAreCheckedAndGetTheBackupExtension) {
  TempDir dir("settings-paths");
  // The dot in this folder's name must not count as a file extension: "dir.old/b" still becomes
  // "dir.old/b.vrk". The folder is made here so that the case ends in kAccepted and not in the
  // question about missing folders.
  fs::create_directories(dir / "dir.old");
  struct Case {
    std::string text;
    ExportPathStep::Kind kind;
    std::string path;  // "" when only the kind matters
  };
  const Case cases[] = {
      {dir / "b", ExportPathStep::kAccepted, dir / "b.vrk"},
      {"  " + (dir / "dir.old/b") + " \t", ExportPathStep::kAccepted, dir / "dir.old/b.vrk"},
      {dir / "b.bak", ExportPathStep::kAccepted, dir / "b.bak"},
      {"relative/b.vrk", ExportPathStep::kInvalid, ""},
      {dir / "a//b.vrk", ExportPathStep::kInvalid, ""},
      {dir / "a/../b.vrk", ExportPathStep::kInvalid, ""},
      {dir / "./b.vrk", ExportPathStep::kInvalid, ""},
      {dir / "dir/", ExportPathStep::kInvalid, ""},
      {dir / "a\x01" "b.vrk", ExportPathStep::kInvalid, ""},
      {"/", ExportPathStep::kInvalid, ""},
      {"", ExportPathStep::kInvalid, ""},
      {dir / "missing/deeper/b", ExportPathStep::kAskFolders, dir / "missing/deeper/b.vrk"},
  };
  for (const auto& c : cases) {
    // The text goes in as typed. Surrounding blanks and tabs are dropped, and .vrk is added only
    // if the name has no extension, so "b" becomes "b.vrk" while "b.bak" stays. Relative paths,
    // empty parts, "." and ".." parts, control characters and a trailing slash are refused.
    const ExportPathStep step = CheckExportPath(c.text, false);
    EXPECT_EQ(step.kind, c.kind) << c.text;
    if (!c.path.empty()) {
      EXPECT_EQ(step.path, c.path) << c.text;
    }
    // The question and the refusal share the text field, so the wording is checked only for the
    // invalid kind.
    if (c.kind == ExportPathStep::kInvalid) {
      EXPECT_NE(step.text.find(" is not a valid path."), std::string::npos) << step.text;
    }
  }
  // The probe leaves nothing behind.
  EXPECT_FALSE(fs::exists(dir / "b.vrk"));
  // Asking about folders must not make them. That is left to CreateExportFolders, once the user
  // has said yes.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(SettingsDialogsBackup, MissingFoldersAndExistingFilesAreAsked) {
  TempDir dir("settings-ask");
  // Missing folders: made on Yes.
  const std::string deep = dir / "x/y/backup.vrk";
  ExportPathStep step = CheckExportPath(deep, false);
  ASSERT_EQ(step.kind, ExportPathStep::kAskFolders);
  std::string error;
  // Takes the path of the backup file, not of its folder, and makes only the parents. The check
  // after it proves this: had backup.vrk become a folder too, the answer would not be kAccepted.
  ASSERT_TRUE(CreateExportFolders(step.path, &error));
  EXPECT_TRUE(fs::is_directory(dir / "x/y"));
  EXPECT_EQ(CheckExportPath(deep, false).kind, ExportPathStep::kAccepted);

  // A file where a folder must be: asked, then the folders cannot be made.
  write_file(dir / "file.txt", "x");
  // The parent exists but is a regular file. The check still answers with the folder question, and
  // the failure shows up only when the folders are to be made, with a reason the user can act on.
  step = CheckExportPath(dir / "file.txt/b.vrk", false);
  ASSERT_EQ(step.kind, ExportPathStep::kAskFolders);
  EXPECT_FALSE(CreateExportFolders(step.path, &error));
  EXPECT_NE(error.find("no file with the same name as a folder"), std::string::npos);

  // An existing file: the overwrite question, but not after the save dialog.
  write_file(dir / "old.vrk", "old");
  step = CheckExportPath(dir / "old.vrk", false);
  EXPECT_EQ(step.kind, ExportPathStep::kAskOverwrite);
  EXPECT_EQ(step.text, (dir / "old.vrk") + " already exists.\nAre you sure you want to overwrite it?");
  // The second argument says that the save dialog has already asked about overwriting, so the
  // question is not repeated. Accepting the path does not touch the file: its old content is still
  // there afterwards.
  EXPECT_EQ(CheckExportPath(dir / "old.vrk", true).kind, ExportPathStep::kAccepted);
  EXPECT_EQ(read_file(dir / "old.vrk"), "old");
  // A folder of the name can never be written.
  EXPECT_EQ(CheckExportPath(dir.path() + "/x/y", false).kind, ExportPathStep::kAccepted);  // gets .vrk
  // The extension is added before the path is looked up, which is why "x/y" passed above although
  // it is a folder. Here the final name itself is a folder, and a confirmed overwrite does not
  // help.
  fs::create_directories(dir / "taken.vrk");
  EXPECT_EQ(CheckExportPath(dir / "taken.vrk", true).kind, ExportPathStep::kCannotCreate);
}

TEST(SettingsDialogsBackup, ImportFileReadsTheCategoriesAndRemovesTheUnpackedFiles) {
  TempDir dir("settings-import");
  // The test does not create this folder, so PrepareImportFile has to work when it is not there
  // yet.
  const std::string temp = dir / "Temp";
  // Section names match without regard to case, and an unknown section is ignored instead of
  // failing the import. [alerts] gives 0x20 and [REPORTS] gives 0x80, so the mask expected below
  // is 0xA0.
  write_file(dir / "export.dat", "[alerts]\n0000\t= Alerts/a.alert\n[REPORTS]\n0000\t= x\n[Unknown]\n");
  write_file(dir / "0001-a.alert", "alert");
  std::FILE* pkg = PackageOpen(dir / "backup.vrk", kPackageNew);
  ASSERT_NE(pkg, nullptr);
  ASSERT_EQ(PackageAddFileAs(pkg, dir / "export.dat", "export.dat"), 1);
  ASSERT_EQ(PackageAddFileAs(pkg, dir / "0001-a.alert", "0001-a.alert"), 1);
  ASSERT_EQ(PackageClose(pkg), 1);

  int cleanups = 0;
  // The callback runs after the members have been unpacked into Temp/Import. It finds two files
  // there, so export.dat must have been copied to Temp, not moved: the copy outlives the cleanup
  // and the one in Import is deleted with the rest.
  const ImportFileStep step = PrepareImportFile(dir / "backup.vrk", temp, [&] {
    ++cleanups;
    EXPECT_EQ(DeleteImportFiles(temp + "/Import"), 2);
  });
  ASSERT_TRUE(step.ok) << step.text;
  EXPECT_EQ(step.backup_mask, 0x20u | 0x80u);
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(read_file(temp + "/export.dat"), read_file(dir / "export.dat"));
  EXPECT_FALSE(fs::exists(temp + "/Import/0001-a.alert"));

  // A missing file, and a backup that is no package.
  ImportFileStep bad = PrepareImportFile(dir / "nothing.vrk", temp, {});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "\"" + (dir / "nothing.vrk") + "\" is not a valid backup file.\nPlease select a valid file.");
  write_file(dir / "text.vrk", "not a package at all, just text that is long enough for a header ............");
  bad = PrepareImportFile(dir / "text.vrk", temp, {});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "\"" + (dir / "text.vrk") + "\": invalid backup file.\nPlease choose a valid file.");
  // After one successful import and two refused ones, no unpacking folder is left behind.
  EXPECT_FALSE(fs::exists(temp + "/Import"));
}

TEST(SettingsDialogsBackup, BackupWithAMemberLeadingOutIsInvalid) {
  TempDir dir("settings-hostile");
  const std::string temp = dir / "Temp";
  // The good export.dat comes first on purpose. The bad name behind it must refuse the whole
  // backup, so that not even the table of contents reaches Temp.
  write_raw_package(dir / "evil.vrk", {{"export.dat", "[Alerts]\n"}, {"../x", "escaped"}});
  bool cleaned = false;
  const ImportFileStep step = PrepareImportFile(dir / "evil.vrk", temp, [&] { cleaned = true; });
  EXPECT_FALSE(step.ok);
  EXPECT_NE(step.text.find(": invalid backup file."), std::string::npos);
  // The cleanup callback belongs to a successful import; a refused backup must not trigger it.
  EXPECT_FALSE(cleaned);
  // Both places the member could have landed are checked: "../x" taken from Temp leads to this
  // one, and taken from Temp/Import it leads to Temp/x.
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_FALSE(fs::exists(temp + "/x"));
  EXPECT_FALSE(fs::exists(temp + "/export.dat"));
}

TEST(SettingsDialogsBackup, CleanUpRemovesOnlyRegularFilesInside) {
  TempDir dir("settings-clean");
  const std::string import = dir / "Import";
  fs::create_directories(import + "/sub");
  write_file(import + "/a.dat", "a");
  write_file(import + "/sub/b.alert", "b");
  write_file(dir / "outside.dat", "keep");
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere/c.dat", "keep");
  // One link points to a file and one to a folder, both outside Import. Following either would
  // delete a file that is not part of the import.
  fs::create_symlink(dir / "outside.dat", import + "/link.dat");
  fs::create_directory_symlink(dir / "elsewhere", import + "/linked");
  // The walk goes into real subfolders, so a.dat and sub/b.alert make 2. Links are neither
  // followed nor counted, and link.dat itself stays in place.
  EXPECT_EQ(DeleteImportFiles(import), 2);
  EXPECT_FALSE(fs::exists(import + "/a.dat"));
  EXPECT_FALSE(fs::exists(import + "/sub/b.alert"));
  EXPECT_EQ(read_file(dir / "outside.dat"), "keep");
  EXPECT_EQ(read_file(dir / "elsewhere/c.dat"), "keep");
  EXPECT_TRUE(fs::is_symlink(import + "/link.dat"));
}

TEST(SettingsDialogsBackup, RefusedExportRequestsAreListedInTheQuestion) {
  // An empty mask gives an empty text, which means there is nothing to ask.
  EXPECT_EQ(MissingCategoriesQuestion(0), "");
  EXPECT_EQ(MissingCategoriesQuestion(0x20),
            "There are no settings/files for the following selected items:\n\t- alerts.\n\nDo you want to continue?");
  // Several items are separated by semicolons and the last one ends with a period.
  EXPECT_EQ(MissingCategoriesQuestion(0x1 | 0x400 | 0x80),
            "There are no settings/files for the following selected items:\n\t- clients and groups list;\n\t- "
            "reports;\n\t- netbuilder settings.\n\nDo you want to continue?");
  // The offered boxes, in the order of their requests.
  std::vector<uint32_t> requests;
  // Ties the order of the boxes to the request numbers. The numbers are not evenly spaced, 9315
  // being absent, so they cannot be worked out from a box's position.
  for (const auto* c : OfferedCategories()) requests.push_back(ServerRequests::ExportCheckMessage(c->bit));
  EXPECT_EQ(requests, (std::vector<uint32_t>{9300, 9305, 9310, 9320, 9325, 9330, 9335}));
}

TEST(SettingsDialogsBackup, JobResultsAndImportCodesHaveTheirTexts) {
  struct Case {
    // A result of 1 is success and has no text on either side. The same code can differ between
    // the two: -12 is reported for an export but stays silent for an import, and -1 names the
    // missing executable only for an export.
    int32_t result;
    const char* export_text;
    const char* import_text;
  };
  const Case cases[] = {
      {1, "", ""},
      {-1, "The import/export process failed. Could not find the process executable file.\n", "Import failed."},
      {0, "Export failed.", "Import failed."},
      {-12, "Export failed.", ""},
      {-21, "Export failed.", "Import failed."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExportRequestFailureText(c.result), c.export_text) << c.result;
    EXPECT_EQ(ImportRequestFailureText(c.result), c.import_text) << c.result;
  }
  EXPECT_NE(ImportRequestFailureText(-22).find("too long"), std::string::npos);
  // 9260: the import tool's codes.
  EXPECT_EQ(ImportFinishedText(1), "The Import Settings process succeded.");
  // rfind with position 0 is a "starts with" test. Codes -5 and -8 carry a reason after the first
  // line, while -9 and 0 give the bare failure text.
  EXPECT_EQ(ImportFinishedText(-5).rfind("Import failed.\nthe backup was refused", 0), 0u) << ImportFinishedText(-5);
  EXPECT_EQ(ImportFinishedText(-8).rfind("Import failed.\n", 0), 0u);
  EXPECT_EQ(ImportFinishedText(-9), "Import failed.");
  EXPECT_EQ(ImportFinishedText(0), "Import failed.");
}

// ---- Update settings ----

class SettingsDialogsUpdate : public ::testing::Test {
 protected:
  // The expected times are written in UTC, so the zone is fixed for the test. TZ belongs to the
  // whole process, and the C library needs tzset to take up a change.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    saved_tz_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    // An unset TZ and an empty one are different settings, so the flag decides between restoring
    // the value and removing the variable.
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(SettingsDialogsUpdate, TimesShowServerTimeOrNever) {
  EXPECT_EQ(ServerTimeText(std::nullopt, "C"), "never");
  EXPECT_EQ(ServerTimeText(1700000000, "C"), "11/14/23 22:13:20 (server time)");
  EXPECT_EQ(ServerTimeText(0, "C"), "01/01/70 00:00:00 (server time)");
  // An unknown locale falls back to the plain one.
  EXPECT_EQ(ServerTimeText(1700000000, "xx_NO_SUCH"), "11/14/23 22:13:20 (server time)");

  // LastChecked does not parse as a number and so shows as "never", the same as a missing time.
  // UpdateLocation2 is left out and shows as "unknown".
  auto ini = IniTreeDb::FromText("", "[Statistics]\nLastUpdated\t= 1700000000\nLastChecked\t= bad\n"
                                     "[Settings]\nUpdateLocation1\t= http://main/\nAutomaticUpdate\t= 1\n");
  const UpdateSettingsView v = ReadUpdateSettingsView(*ini, "C");
  EXPECT_EQ(v.last_updated, "11/14/23 22:13:20 (server time)");
  EXPECT_EQ(v.last_checked, "never");
  EXPECT_EQ(v.location1, "http://main/");
  EXPECT_EQ(v.location2, "unknown");
  EXPECT_TRUE(v.automatic);
  auto off = IniTreeDb::FromText("", "[Settings]\nAutomaticUpdate\t= 0\n");
  EXPECT_FALSE(ReadUpdateSettingsView(*off, "C").automatic);
}

TEST_F(SettingsDialogsUpdate, TreeCopyHoldsTheKeysPresentAndWritesEditsBack) {
  TempDir dir("update-tree");
  auto file = IniTreeDb::FromText(dir / "didoro.ini",
                                  "[Settings]\nHours\t= 3\nUpdateLocation1\t= http://a/\nUseProxy1\t= 0\n"
                                  "ProxyPassword1\t= secret\nAutomaticUpdate\t= 1\nOther\t= kept\n"
                                  "[Statistics]\nLastUpdated\t= 5\n");
  const std::string text = UpdateSettingsTreeText(*file);
  auto tree = IniTreeDb::FromText(dir / "tree.ini", text);
  // Each known key of [Settings] becomes a section of its own in the tree. "Other" is not a key
  // the tree knows, and [Statistics] is not copied at all.
  EXPECT_EQ(tree->SectionNames(),
            (std::vector<std::string>{"Hours", "UpdateLocation1", "UseProxy1", "ProxyPassword1", "AutomaticUpdate"}));
  std::string value;
  ASSERT_EQ(tree->GetValue("AutomaticUpdate", "State", value), 1);
  EXPECT_EQ(value, "1");
  ASSERT_EQ(tree->GetValue("ProxyPassword1", "Value", value), 1);
  EXPECT_NE(value, "secret");  // kept inverted, as the tree stores passwords
  ASSERT_EQ(tree->GetValue("Hours", "Type", value), 1);
  EXPECT_EQ(value, "editnr");

  // Edits as the tree saves them.
  ASSERT_EQ(tree->SetValue("UpdateLocation1", "Value", "http://edited/"), 1);
  // On/off keys keep their value under State, text and number keys under Value. An edit written to
  // the wrong one of the two would not be the one read back.
  ASSERT_EQ(tree->SetValue("UseProxy1", "State", "1"), 1);
  ASSERT_EQ(tree->SetValue("AutomaticUpdate", "State", "0"), 1);
  ASSERT_TRUE(ApplyUpdateSettingsTree(*tree, *file));
  ASSERT_EQ(file->GetValue("Settings", "UpdateLocation1", value), 1);
  EXPECT_EQ(value, "http://edited/");
  ASSERT_EQ(file->GetValue("Settings", "UseProxy1", value), 1);
  EXPECT_EQ(value, "1");
  ASSERT_EQ(file->GetValue("Settings", "AutomaticUpdate", value), 1);
  EXPECT_EQ(value, "0");
  // The password was not edited, so it must survive the round trip: inverted on the way into the
  // tree and turned back on the way out.
  ASSERT_EQ(file->GetValue("Settings", "ProxyPassword1", value), 1);
  EXPECT_EQ(value, "secret");
  ASSERT_EQ(file->GetValue("Settings", "Other", value), 1);
  EXPECT_EQ(value, "kept");
  // Keys the file did not hold are not added.
  EXPECT_NE(file->GetValue("Settings", "Minutes", value), 1);
}

TEST_F(SettingsDialogsUpdate, UpdateListIsReadBySectionsWithSafeSizes) {
  struct Case {
    const char* text;
    std::vector<std::string> labels;
    // The summed file sizes of each product, in the order of the labels: 4000 + 96 makes 4096. In
    // the last case -5 and "12x" count 0 and twice 4294967295 makes 8589934590. FileName4 is
    // missing, so reading stops there and the 7 bytes of FileName5 are not added.
    std::vector<uint64_t> sizes;
  };
  const Case cases[] = {
      {"[General]\nUpdateProdsNum\t= 2\n[Product0]\nProductLabel\t= First\nProductUpdate\t= u0\nFileName0\t= a\n"
       "FileOp0\t= Add\nFileSize0\t= 1000\n[Product1]\nProductLabel\t= Second\nProductUpdate\t= u1\n"
       "FileName0\t= b\nFileSize0\t= 4000\nFileName1\t= c\nFileSize1\t= 96\n",
       {"First", "Second"},
       {1000, 4096}},
      // The number never sizes anything: two sections are two products.
      {"[General]\nUpdateProdsNum\t= 2147483648\n[Product0]\nProductLabel\t= A\n[Product1]\nProductLabel\t= B\n",
       {"A", "B"},
       {0, 0}},
      // Fewer than the sections: the number bounds them.
      {"[General]\nUpdateProdsNum\t= 1\n[Product0]\nProductLabel\t= A\n[Product1]\nProductLabel\t= B\n", {"A"}, {0}},
      {"[Product0]\nProductLabel\t= A\n", {}, {}},
      {"[General]\nUpdateProdsNum\t= -3\n[Product0]\nProductLabel\t= A\n", {}, {}},
      // Bad and negative sizes count 0; large ones add up in 64 bits.
      {"[General]\nUpdateProdsNum\t= 1\n[Product0]\nProductLabel\t= A\nFileName0\t= a\nFileSize0\t= -5\n"
       "FileName1\t= b\nFileSize1\t= 12x\nFileName2\t= c\nFileSize2\t= 4294967295\nFileName3\t= d\n"
       "FileSize3\t= 4294967295\nFileName5\t= after a gap\nFileSize5\t= 7\n",
       {"A"},
       {8589934590ull}},
  };
  for (const auto& c : cases) {
    auto ini = IniTreeDb::FromText("", c.text);
    const auto products = LoadUpdateList(*ini);
    std::vector<std::string> labels;
    std::vector<uint64_t> sizes;
    for (const auto& p : products) {
      labels.push_back(p.label);
      sizes.push_back(p.total_size);
    }
    EXPECT_EQ(labels, c.labels) << c.text;
    EXPECT_EQ(sizes, c.sizes) << c.text;
  }
  auto first = IniTreeDb::FromText("", cases[0].text);
  const auto products = LoadUpdateList(*first);
  ASSERT_EQ(products.size(), 2u);
  EXPECT_EQ(products[0].update, "u0");
  ASSERT_EQ(products[0].files.size(), 1u);
  // "Add" is kept as its first letter.
  EXPECT_EQ(products[0].files[0].operation, 'A');
  EXPECT_EQ(products[1].files.size(), 2u);

  // Sizes are divided by 1024 and rounded down, but show at least 1 KB: 1000 and 0 both give 1.
  // For 8589934590 the quotient is just under 8388608, hence 8388607.
  EXPECT_EQ(UpdateSizeText(1000), "1 KB");
  EXPECT_EQ(UpdateSizeText(0), "1 KB");
  EXPECT_EQ(UpdateSizeText(4096), "4 KB");
  EXPECT_EQ(UpdateSizeText(8589934590ull), "8388607 KB");
}

// Polls `done` every millisecond for up to `limit`.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  // The steady clock keeps the limit right even if the system time is changed meanwhile. The
  // condition is tested before the clock, so one that already holds succeeds whatever the limit.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(SettingsDialogsUpdate, SettingsJobPausesOnlyOnReloadAndRunsOneAtATime) {
  TempDir dir("update-job");
  write_file(dir / "didoro.ini", "[Settings]\nUpdateLocation2\t= http://alt/\nAutomaticUpdate\t= 1\n");
  // Atomic because the fetch runs on the job's thread while the test reads the count.
  std::atomic<int> fetches{0};
  std::string fetched = dir / "didoro.ini";
  LiveSettingsJob job(
      [&](std::stop_token) {
        ++fetches;
        return fetched;
      },
      60000, "C");
  std::atomic<bool> done{false};
  // A plain struct shared with the job's thread. The callback fills it before it sets done, and
  // the test reads it only after seeing done, so that order must be kept.
  LiveSettingsResult result;
  ASSERT_TRUE(job.Start(false, [&](const LiveSettingsResult& r) {
    result = r;
    done = true;
  }));
  // The wait gives up after five seconds while the job's pause is a minute, so this passes only if
  // a start that is not a reload skips the pause.
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_EQ(result.outcome, LiveSettingsResult::kLoaded);
  EXPECT_EQ(result.view.location2, "http://alt/");
  EXPECT_EQ(result.view.location1, "unknown");
  EXPECT_TRUE(result.view.automatic);

  // A reload waits its pause (a minute here): a second start is refused, and a
  // stop ends the pause at once without a fetch or a result.
  done = false;
  ASSERT_TRUE(job.Start(true, [&](const LiveSettingsResult&) { done = true; }));
  EXPECT_TRUE(job.Running());
  EXPECT_FALSE(job.Start(false, {}));
  const auto before = std::chrono::steady_clock::now();
  job.Stop();
  // Far below the minute's pause, so the stop must have interrupted the wait and not sat it out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_FALSE(job.Running());
  EXPECT_FALSE(done.load());
  EXPECT_EQ(fetches.load(), 1);

  // A failed fetch and a file that cannot be read.
  for (const auto& [path, outcome] : {std::pair{std::string(), LiveSettingsResult::kNoSettings},
                                      std::pair{dir / "missing.ini", LiveSettingsResult::kCannotOpen}}) {
    // An empty path stands for a failed fetch and gives kNoSettings; a path without a file behind
    // it gives kCannotOpen. The first start here also shows that a job can be used again after
    // Stop.
    fetched = path;
    done = false;
    ASSERT_TRUE(job.Start(false, [&](const LiveSettingsResult& r) {
      result = r;
      done = true;
    }));
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    EXPECT_EQ(result.outcome, outcome) << path;
  }
}

TEST_F(SettingsDialogsUpdate, CheckJobReportsEachStatusAndStopsWaitingAtOnce) {
  SignalledBlock<kUpdateStatusBlockSize> block;
  std::atomic<int> sends{0};
  // Guards codes, which the job's thread appends to while the test polls it.
  std::mutex codes_mutex;
  std::vector<int32_t> codes;
  {
    // The job lives in an inner scope and is joined there, so codes can be read without the lock
    // at the end.
    LiveCheckJob job(
        block,
        [&] {
          ++sends;
          return true;
        },
        [&](int32_t code) {
          std::lock_guard<std::mutex> lock(codes_mutex);
          codes.push_back(code);
        },
        10);
    // A status of an earlier check is not reported.
    std::vector<uint8_t> earlier(kUpdateStatusBlockSize, 0);
    // Byte 4 is where the job reads the status code. This one is stored before Start, so the job
    // must tell old content from a new signal.
    earlier[4] = 9;
    block.store(earlier);
    ASSERT_TRUE(job.Start());
    ASSERT_TRUE(eventually([&] { return sends.load() == 1; }));  // it listens from before its send
    for (const int32_t code : {1, 3}) {
      // As the dispatcher stores a 50006.
      std::vector<uint8_t> status(kUpdateStatusBlockSize, 0);
      status[4] = static_cast<uint8_t>(code);
      block.store(status);
      // Waits until this code has been reported before the next one is stored, since a second
      // store could otherwise replace a status that the job has not read yet.
      ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(codes_mutex);
        return !codes.empty() && codes.back() == code;
      }));
    }
    // Makes sure the job is really blocked on the block before the stop is timed; otherwise the
    // stop might catch it between waits and prove nothing about waking it.
    ASSERT_TRUE(eventually([&] { return block.waited_on(); }));
    const auto before = std::chrono::steady_clock::now();
    job.RequestStop();
    job.Join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    EXPECT_FALSE(block.waited_on());
  }
  // One request covers the whole check: the statuses that came in did not cause another send.
  EXPECT_EQ(sends.load(), 1);
  EXPECT_EQ(codes, (std::vector<int32_t>{1, 3}));  // the earlier check's status was not one of them
}

}  // namespace
}  // namespace vr::console
