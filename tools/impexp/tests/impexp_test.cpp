// The settings tool's parts: its command line, the categories an export takes
// from a server folder, and an import's checks, replacement and roll back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "tools/impexp/backup_index.h"
#include "tools/impexp/categories.h"
#include "tools/impexp/impexp_args.h"
#include "tools/impexp/settings_export.h"
#include "tools/impexp/settings_import.h"
#include "tools/impexp/tests/impexp_fixture.h"

namespace vr::impexp {
namespace {

using testing::make_backup;
using testing::make_server_folder;
using testing::put;
using testing::snapshot;
namespace fs = std::filesystem;

// Does nothing but can be called; an empty std::function would throw at the first log line.
const LogFn kQuiet = [](std::string_view) {};

// The mode is reported even when the mask is refused, so that a failed import can still be
// recorded as an import and not as an export.
TEST(ImpExpArgs, MaskAndMode) {
  // The mask is one to eight hex digits without a prefix as far as these rows go: "4e3" passes,
  // while "0000004E3" fails on its nine digits although its value would fit. A mode that is not
  // understood leaves 0.
  struct Case {
    const char* what;
    std::vector<std::string> words;
    bool ok;
    uint32_t mask;
    int mode;
  } cases[] = {
      {"export of 0x4E3", {"000004E3", "1"}, true, 0x4E3, kModeExport},
      {"import, lower-case digits", {"00000023", "2"}, true, 0x23, kModeImport},
      {"short mask", {"4e3", "1"}, true, 0x4E3, kModeExport},
      {"no fields", {}, false, 0, 0},
      {"mask only", {"000004E3"}, false, 0, 0},
      {"mode 3", {"000004E3", "3"}, false, 0, 0},
      {"mode text", {"000004E3", "export"}, false, 0, 0},
      {"bad mask, import kept", {"0x4E3", "2"}, false, 0, kModeImport},
      {"nine digits", {"0000004E3", "1"}, false, 0, kModeExport},
      {"empty mask", {"", "1"}, false, 0, kModeExport},
      {"a third field", {"000004E3", "2", "/tmp/x.vrk"}, false, 0, kModeImport},
  };
  for (const Case& c : cases) {
    ImpExpArgs a;
    EXPECT_EQ(parse_impexp_args(c.words, &a), c.ok) << c.what;
    EXPECT_EQ(a.mode, c.mode) << c.what;
    // After a refusal only the mode is checked; the mask then carries no promise.
    if (c.ok) {
      EXPECT_EQ(a.mask, c.mask) << c.what;
    }
  }
}

// What an export of `mask` from the fixture lists: section -> its files.
std::map<std::string, std::vector<std::string>> exported(const std::string& home, uint32_t mask,
                                                         std::string* archive) {
  *archive = export_settings(home, mask, 1700000000, kQuiet);
  std::map<std::string, std::vector<std::string>> out;
  vr::testing::TempDir unpacked("impexp-unpacked");
  // A failed export returns a text such as "2" instead of a path. Extraction then fails and the
  // empty map makes the caller's comparison fail.
  if (PackageExtract(*archive, unpacked.path()) != 1) return out;
  auto index = IniTreeDb::Load(unpacked / "export.dat");
  if (!index) return out;
  // Starts from the sections really in the index. One that no category knows still gets an empty
  // entry in the map, so an unexpected section breaks the comparison.
  for (const std::string& section : index->SectionNames()) {
    auto& files = out[section];
    for (const Category& c : categories()) {
      if (c.section != section) continue;
      const auto listed = read_index_category(*index, c);
      for (const auto& f : listed->files) {
        files.push_back(f.relative);
        // The member holds the file's bytes.
        EXPECT_EQ(read_text_file(unpacked / f.member), read_text_file(home + "/" + f.relative)) << f.relative;
      }
      // Brackets set a settings member apart from a file path in the same list.
      if (!listed->settings_member.empty()) files.push_back("[" + listed->settings_member + "]");
    }
  }
  return out;
}

TEST(ImpExpExport, CategoriesTakeTheirFilesFromTheServerFolder) {
  vr::testing::TempDir home("impexp-home");
  make_server_folder(home.path());
  using Files = std::vector<std::string>;
  // The lists are vectors, so file order counts: it is byte order, with "Pending Tasks" before
  // "activetasks.sav". Member numbers run through the whole archive: in the 0x4E3 case clients,
  // templates and alerts bring two files each, so the email settings are 0007, the report takes
  // 0008 and the NetBuilder settings are 0009. With the password alone, the settings member is
  // 0001.
  struct Case {
    const char* what;
    uint32_t mask;
    std::map<std::string, Files> sections;
  } cases[] = {
      {"clients and groups", 0x1, {{"Clients and group list", {"groups.dat", "machines.dat"}}}},
      {"templates with their bitmaps", 0x2, {{"Task Templates", {"Task Templates/scan.bmp", "Task Templates/scan.tsi"}}}},
      {"active tasks (activetasks.dat absent)",
       0x4,
       {{"Active Tasks", {"Pending Tasks/10000001.tsk", "activetasks.sav", "scheduler.dat"}}}},
      {"results without the reports", 0x8, {{"Task Results", {"Task Results/1000000100000002.rsp"}}}},
      {"scheduled tasks", 0x10, {{"Scheduled Tasks", {"scheduler.dat"}}}},
      {"alerts without leftovers", 0x20, {{"Alerts", {"Alerts/00000001.alert", "Alerts/alert.count"}}}},
      {"reports", 0x80, {{"Reports", {"Task Results/report/weekly/weekly.rep"}}}},
      {"the console's 0x4E3",
       0x4E3,
       {{"Clients and group list", {"groups.dat", "machines.dat"}},
        {"Task Templates", {"Task Templates/scan.bmp", "Task Templates/scan.tsi"}},
        {"Alerts", {"Alerts/00000001.alert", "Alerts/alert.count"}},
        {"Email Settings", {"[0007-vrserver.ini]"}},
        {"Reports", {"Task Results/report/weekly/weekly.rep"}},
        {"NetBuilder Settings", {"[0009-vrserver.ini]"}}}},
      {"password and unknown bits", 0x100 | 0x200 | 0x1000, {{"Password Settings", {"[0001-vrserver.ini]"}}}},
  };
  // All cases share one home, so the check after the loop covers what each of these exports left
  // in Temp.
  for (const Case& c : cases) {
    std::string archive;
    EXPECT_EQ(exported(home.path(), c.mask, &archive), c.sections) << c.what;
    EXPECT_EQ(fs::path(archive).parent_path(), fs::path(home / "Temp")) << c.what;
    EXPECT_EQ(fs::path(archive).extension(), ".vrk") << c.what;
  }
  // Nothing but the archives is left in Temp.
  for (const auto& e : fs::directory_iterator(home / "Temp")) {
    EXPECT_EQ(e.path().extension(), ".vrk") << e.path();
  }
}

TEST(SecurityExportIndex, AFileTheIndexCannotNameIsLeftOutWithALogLineAndTheExportGoesOn) {
  vr::testing::TempDir home("impexp-home");
  make_server_folder(home.path());
  // Report names a console once made with control characters in them.
  put(home / "Task Results/report/new\nline]=x.rep", "bad");
  // A carriage return, in a deeper folder, so both line-break characters and both folder levels
  // are covered. Either one written raw would split a line of the index.
  put(home / "Task Results/report/weekly/cr\rname.rep", "bad");
  std::string lines;
  const LogFn log = [&](std::string_view l) { lines += std::string(l) + "\n"; };
  const std::string archive = export_settings(home.path(), 0x80 | 0x1, 1700000000, log);
  // The extension tells a path from a failure text, since a text such as "3" has none.
  ASSERT_EQ(fs::path(archive).extension(), ".vrk") << lines;
  std::string again;
  // Exports a second time through the helper to read the index back. Only the good report may be
  // listed, and the clients must be complete despite the two files left out.
  EXPECT_EQ(exported(home.path(), 0x80 | 0x1, &again),
            (std::map<std::string, std::vector<std::string>>{
                {"Clients and group list", {"groups.dat", "machines.dat"}},
                {"Reports", {"Task Results/report/weekly/weekly.rep"}}}));
  // The log shows the newline as the four characters \x0a, so a strange file name cannot break one
  // log line into two.
  EXPECT_NE(lines.find("Task Results/report/new\\x0aline]=x.rep\" cannot be named in export.dat and is left out"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("cr\\x0dname.rep"), std::string::npos) << lines;
}

TEST(ImpExpExport, SettingsMembersHoldTheirSectionsOnlyAndEmptyCategoriesAreLeftOut) {
  vr::testing::TempDir home("impexp-home");
  make_server_folder(home.path());
  // 0x400 is the network category, which owns two sections, and 0x40 the email one, which owns
  // [Alert].
  const std::string archive = export_settings(home.path(), 0x400 | 0x40, 1700000000, kQuiet);
  vr::testing::TempDir unpacked("impexp-unpacked");
  ASSERT_EQ(PackageExtract(archive, unpacked.path()), 1);
  auto index = IniTreeDb::Load(unpacked / "export.dat");
  ASSERT_TRUE(index);
  std::string member;
  ASSERT_EQ(index->GetValue("NetBuilder Settings", "Settings", member), 1);
  auto net = IniTreeDb::Load(unpacked / member);
  ASSERT_TRUE(net);
  // Exact equality also proves that [General], [Security] and [Alert] did not slip into this
  // member.
  EXPECT_EQ(net->SectionNames(), (std::vector<std::string>{"NetFilters", "NetBuilder"}));
  std::string value;
  EXPECT_EQ(net->GetValue("NetFilters", "Filter0000String", value), 1);
  EXPECT_EQ(value, "ws*");
  ASSERT_EQ(index->GetValue("Email Settings", "Settings", member), 1);
  auto mail = IniTreeDb::Load(unpacked / member);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->SectionNames(), std::vector<std::string>{"Alert"});
  EXPECT_EQ(mail->GetValue("Alert", "Greetings", value), 1);
  // The file holds this value in quotes, and GetValue returns it without them.
  EXPECT_EQ(value, "Hello from the server");

  // A folder with nothing of the chosen categories.
  vr::testing::TempDir empty("impexp-empty");
  // The file has to exist here: 0x4E3 includes 0x40, and without a readable vrserver.ini the
  // answer would be kExportUnreadable instead of kExportNothing.
  put(empty / "vrserver.ini", "[General]\nSelfCheck\t= 0\n");
  EXPECT_EQ(export_settings(empty.path(), 0x4E3, 1700000000, kQuiet), kExportNothing);
  EXPECT_EQ(export_settings(empty.path(), 0, 1700000000, kQuiet), kExportNothing);
  // An ini category without a readable vrserver.ini.
  fs::remove(empty / "vrserver.ini");
  // A missing vrserver.ini is an error and not an empty category, so the user is not told there
  // was nothing to export.
  EXPECT_EQ(export_settings(empty.path(), 0x40, 1700000000, kQuiet), kExportUnreadable);
}

// The fixture exported with `mask`, placed as Temp/import.vrk of `target`.
void backup_into(const std::string& source, const std::string& target, uint32_t mask) {
  const std::string archive = export_settings(source, mask, 1700000000, kQuiet);
  // Each failure text is one character long, so a longer result is a path.
  ASSERT_GT(archive.size(), 1u) << archive;
  fs::create_directories(target + "/Temp");
  // Overwriting is needed because a test may place a second backup in the same target.
  fs::copy_file(archive, target + "/Temp/import.vrk", fs::copy_options::overwrite_existing);
}

TEST(ImpExpImport, ChosenCategoriesAreReplacedWholeAndTheRestIsKept) {
  vr::testing::TempDir source("impexp-source"), target("impexp-target");
  make_server_folder(source.path());
  // The backup holds more than is imported below, the password settings among them, so the test
  // can show that the mask given to the import decides.
  backup_into(source.path(), target.path(), 0x4E3 | 0x100);
  // Each value differs from the fixture's, so a later read tells which side it came from. Mail0003
  // exists only here and shows whether [Alert] was merged or replaced.
  put(target / "vrserver.ini",
      "[General]\nSelfCheck\t= 1\n[Security]\nEncryptedPassword\t= " + std::string(64, 'A') +
          "\n[Alert]\nSMTPServer\t= old.example.test\nMail0003\t= old@example.test\n");
  // The target has no groups.dat, so this import has to create one file as well as replace
  // another.
  put(target / "machines.dat", "old machines");
  put(target / "Alerts/00000009.alert", "an alert the backup does not have");
  put(target / "Task Results/2000000100000002.rsp", "a result of the target's own");

  // Alerts and clients only (0x21), though the backup holds more.
  ASSERT_EQ(import_settings(target.path(), 0x21, kQuiet), kImportDone);
  const auto got = snapshot(target.path());
  const auto want = snapshot(source.path());
  for (const char* f : {"machines.dat", "groups.dat", "Alerts/00000001.alert", "Alerts/alert.count"}) {
    // at would throw on a missing file; the placeholder turns that into an ordinary failed
    // comparison.
    EXPECT_EQ(got.count(f) ? got.at(f) : "(missing)", want.at(f)) << f;
  }
  EXPECT_EQ(got.count("Alerts/00000009.alert"), 0u) << "the category is replaced whole";
  EXPECT_EQ(got.count("Task Templates/scan.tsi"), 0u) << "not chosen";
  EXPECT_EQ(got.at("Task Results/2000000100000002.rsp"), "a result of the target's own");
  // Looks for leftovers of both working steps: files set aside under a .before-import name, and
  // members unpacked for the checks.
  for (const auto& [name, text] : got) {
    EXPECT_EQ(name.find(".before-import"), std::string::npos) << name;
    EXPECT_EQ(name.find("Temp/Import/"), std::string::npos) << "the unpacked copy is removed: " << name;
  }
  std::string value;
  auto ini = IniTreeDb::Load(target / "vrserver.ini");
  ASSERT_EQ(ini->GetValue("Alert", "SMTPServer", value), 1);
  EXPECT_EQ(value, "old.example.test") << "[Alert] was not chosen";

  // Then the settings: [Alert] and the network sections replaced whole,
  // [Security] and [General] kept.
  ASSERT_EQ(import_settings(target.path(), 0x440, kQuiet), kImportDone);
  // Loaded afresh, because the tree read earlier holds the file as it was before this import.
  ini = IniTreeDb::Load(target / "vrserver.ini");
  ASSERT_EQ(ini->GetValue("Alert", "SMTPServer", value), 1);
  EXPECT_EQ(value, "mail.example.test");
  EXPECT_EQ(ini->GetValue("Alert", "Greetings", value), 1);
  EXPECT_EQ(value, "Hello from the server");
  // The -2 means the key is not there, although [Alert] itself is.
  EXPECT_EQ(ini->GetValue("Alert", "Mail0003", value), -2) << "replaced whole";
  EXPECT_EQ(ini->GetValue("NetBuilder", "WorkCounter", value), 1);
  EXPECT_EQ(value, "3");
  EXPECT_EQ(ini->GetValue("Security", "EncryptedPassword", value), 1);
  // The backup carries a different password, so the 64 letters prove that an unchosen category in
  // the archive has no effect.
  EXPECT_EQ(value, std::string(64, 'A'));
  EXPECT_EQ(ini->GetValue("General", "SelfCheck", value), 1);
  EXPECT_EQ(value, "1");

  // Task results were not exported: nothing chosen is in the backup.
  EXPECT_EQ(import_settings(target.path(), 0x8, kQuiet), kImportNothing);
}

TEST(ImpExpImport, BackupsNamingAnythingOutsideItsPlaceAreRefusedWithNothingReplaced) {
  vr::testing::TempDir outside("impexp-outside");
  // Sound on its own. It serves the rows where the archive's members do not fit the index, and the
  // symlink case below.
  const std::string alerts_index = "[Alerts]\n0000\t= Alerts/00000005.alert\nMember0000\t= 0001-a\n";
  struct Case {
    const char* what;
    std::string index;
    std::vector<std::pair<std::string, std::string>> members;
    // Only the last row is not a refusal: its index has no section of a known category and its
    // archive no further member, so the plan stays empty and the answer is kImportNothing.
    int32_t result;
  } cases[] = {
      {"parent folder", "[Alerts]\n0000\t= ../x\nMember0000\t= 0001-a\n", {{"0001-a", "x"}}, kImportRefused},
      {"parent inside the place", "[Alerts]\n0000\t= Alerts/../machines.dat\nMember0000\t= 0001-a\n",
       {{"0001-a", "x"}}, kImportRefused},
      {"absolute path", "[Alerts]\n0000\t= " + outside.path() + "/x\nMember0000\t= 0001-a\n", {{"0001-a", "x"}},
       kImportRefused},
      {"backslash", "[Alerts]\n0000\t= Alerts\\..\\..\\x\nMember0000\t= 0001-a\n", {{"0001-a", "x"}},
       kImportRefused},
      {"another category's place", "[Alerts]\n0000\t= machines.dat\nMember0000\t= 0001-a\n", {{"0001-a", "x"}},
       kImportRefused},
      {"reports through task results",
       "[Task Results]\n0000\t= Task Results/report/x.rep\nMember0000\t= 0001-a\n[Alerts]\n",
       {{"0001-a", "x"}}, kImportRefused},
      {"a member not listed", alerts_index, {{"0001-a", "x"}, {"0002-b", "y"}}, kImportRefused},
      {"a listed member missing", alerts_index, {}, kImportRefused},
      {"no member for a file", "[Alerts]\n0000\t= Alerts/00000005.alert\n", {}, kImportRefused},
      {"foreign section in settings", "[Email Settings]\nSettings\t= 0001-s\n",
       {{"0001-s", "[Alert]\nSMTPServer\t= x\n[Security]\nEncryptedPassword\t= 00\n"}}, kImportRefused},
      {"settings for a file category", "[Alerts]\nSettings\t= 0001-s\n", {{"0001-s", "[Alert]\nA\t= 1\n"}},
       kImportRefused},
      {"no export.dat section of ours", "[Something]\n", {}, kImportNothing},
  };
  for (const Case& c : cases) {
    vr::testing::TempDir home("impexp-hostile");
    make_server_folder(home.path());
    // Taken before the backup is placed, which is why import.vrk is erased from the later
    // snapshot.
    const auto before = snapshot(home.path());
    make_backup(home / "Temp/import.vrk", c.index, c.members);
    // All bits are set, so no row passes merely because its category was not chosen.
    EXPECT_EQ(import_settings(home.path(), 0xFFFFFFFF, kQuiet), c.result) << c.what;
    auto after = snapshot(home.path());
    after.erase("Temp/import.vrk");
    // Equality covers the unpacked copy too: a refused import must have removed Temp/Import's
    // files as well as left the server's own alone.
    EXPECT_EQ(after, before) << c.what;
    EXPECT_TRUE(fs::is_empty(outside.path())) << c.what;
  }

  // A folder of the category that is a symlink leading out.
  vr::testing::TempDir home("impexp-symlink");
  make_server_folder(home.path());
  fs::remove_all(home / "Alerts");
  fs::create_directory_symlink(outside.path(), home / "Alerts");
  // The same index names a proper alert path and its member is present, so the symlinked folder is
  // the only ground for refusal.
  make_backup(home / "Temp/import.vrk", alerts_index, {{"0001-a", "x"}});
  EXPECT_EQ(import_settings(home.path(), 0x20, kQuiet), kImportRefused);
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // No archive, and an archive without export.dat.
  vr::testing::TempDir bare("impexp-bare");
  // The folder has no Temp at all, which counts as a missing archive.
  EXPECT_EQ(import_settings(bare.path(), 0x20, kQuiet), kImportNoArchive);
  fs::create_directories(bare / "Temp");
  {
    // Built by hand because make_backup puts an export.dat into each archive.
    std::FILE* f = PackageOpen(bare / "Temp/import.vrk", kPackageNew);
    ASSERT_NE(f, nullptr);
    put(bare / "other.dat", "x");
    ASSERT_EQ(PackageAddFileAs(f, bare / "other.dat", "other.dat"), 1);
    ASSERT_EQ(PackageClose(f), 1);
  }
  // The index is loaded before unlisted members are looked for, so other.dat does not turn this
  // into kImportRefused.
  EXPECT_EQ(import_settings(bare.path(), 0x20, kQuiet), kImportNoIndex);
}

TEST(ImpExpImport, AFailureHalfwayPutsEveryFileBack) {
  vr::testing::TempDir source("impexp-source"), target("impexp-target");
  make_server_folder(source.path());
  put(source / "Alerts/00000003.alert", "a third alert");
  backup_into(source.path(), target.path(), 0x21);
  // Clients belong to another category than the alert that fails, so getting these old texts back
  // shows that the roll back reaches across categories.
  put(target / "machines.dat", "old machines");
  put(target / "groups.dat", "old groups");
  put(target / "Alerts/00000001.alert", "old alert");
  // A folder where the backup has a file: that file cannot be written.
  fs::create_directories(target / "Alerts/00000003.alert/inside");
  const auto before = snapshot(target.path());

  EXPECT_EQ(import_settings(target.path(), 0x21, kQuiet), kImportFilesFailed);
  auto after = snapshot(target.path());
  after.erase("Temp/import.vrk");
  auto want = before;
  want.erase("Temp/import.vrk");
  EXPECT_EQ(after, want);
  // The snapshots list files only, so the folder that stood in the way is checked separately.
  EXPECT_TRUE(fs::is_directory(target / "Alerts/00000003.alert/inside"));

  // vrserver.ini that cannot be changed (missing) fails the settings and puts
  // the files back too.
  fs::remove_all(target / "Alerts/00000003.alert");
  // The target was never given a vrserver.ini. Adding 0x40 makes the import need it, while the
  // files can now be written because the blocking folder is gone.
  backup_into(source.path(), target.path(), 0x21 | 0x40);
  // Taken after the new backup is placed, so import.vrk is on both sides and needs no erasing.
  const auto before_ini = snapshot(target.path());
  // 0x61 is 0x40 + 0x20 + 0x1: clients and alerts are already in place when the settings step
  // fails, so this roll back starts from a finished file replacement.
  EXPECT_EQ(import_settings(target.path(), 0x61, kQuiet), kImportSettingsFailed);
  EXPECT_EQ(snapshot(target.path()), before_ini);
}

}  // namespace
}  // namespace vr::impexp
