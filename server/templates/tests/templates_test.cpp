// Template copies, renames and copy numbers on real folders: the free-name rule,
// a copy with its bitmaps, requests that must be refused without writing
// anything, and a copy that fails half-way leaving nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "common/proto/template_payloads.h"
#include "server/templates/template_copies.h"

namespace vr::templates {
namespace {

namespace fs = std::filesystem;

// Replaces an existing file as well, which the tests use to give Scan.tsi other contents than
// SetUp did.
void put(const std::string& path, const std::string& text) { ASSERT_TRUE(write_file_atomic(path, text)); }

// Directory iteration has no defined order, so the names are sorted to make two listings
// comparable. It shows files added or removed directly in the folder, not changed contents or
// files in subfolders.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Reads through a fresh load, so the tests check the file on disk and not a tree held in memory.
std::string value_of(const std::string& path, const char* section, const char* key) {
  auto ini = IniTreeDb::Load(path);
  std::string v;
  if (!ini || ini->GetValue(section, key, v) != 1) return "<missing>";
  return v;
}

std::vector<uint8_t> copy_request(const std::string& path, const std::string& name) {
  return proto::encode_template_name_request({path, name}, proto::kTemplateCopyDigits, true);
}

// Builds a request for the next number, which has no length fields: the path simply runs up to the
// NUL.
std::vector<uint8_t> text_request(const std::string& path) {
  std::vector<uint8_t> out(path.begin(), path.end());
  out.push_back(0);
  return out;
}

TEST(TemplateNames, LastIndexOfChar) {
  // The slashes are at 1 and 3, so a search from the front would give 1 and fail.
  EXPECT_EQ(LastIndexOfChar("a/b/c.tsi", '/'), 3);
  EXPECT_EQ(LastIndexOfChar("a.b.c", '.'), 3);
  EXPECT_EQ(LastIndexOfChar("abc", '/'), -1);
  EXPECT_EQ(LastIndexOfChar("", '.'), -1);
}

TEST(TemplateNames, FreeCopyNames) {
  struct Case {
    const char* what;
    std::vector<std::string> existing;
    std::string file;
    std::string ext;
    FreeNameStatus status;
    std::string free_name;  // when found
    int number;
  };
  std::vector<std::string> nine;
  for (int i = 1; i <= 9; ++i) nine.push_back("Scan_" + std::to_string(i) + ".tsi");
  // The template itself is added to show that the digits run out because of the nine copies;
  // "Scan.tsi" is not a copy name and takes none.
  std::vector<std::string> nine_with_base = nine;
  nine_with_base.push_back("Scan.tsi");
  // In the row with mixed case, "scan_1.TSI" and "SCAN_2.TSI" must come back from the "*.tsi"
  // listing and also compare equal to the candidates, which leaves 3 as the first free digit. The
  // rows with kNone give an empty name and 0 only to fill the fields.
  const std::vector<Case> cases = {
      {"first copy", {"Scan.tsi"}, "Scan.tsi", "tsi", FreeNameStatus::kFound, "Scan_1.tsi", 1},
      {"Scan_1 exists", {"Scan.tsi", "Scan_1.tsi"}, "Scan.tsi", "tsi", FreeNameStatus::kFound, "Scan_2.tsi", 2},
      {"a taken name in any case", {"Scan.tsi", "scan_1.TSI", "SCAN_2.TSI"}, "Scan.tsi", "tsi",
       FreeNameStatus::kFound, "Scan_3.tsi", 3},
      {"a gap is used", {"Scan.tsi", "Scan_2.tsi"}, "Scan.tsi", "tsi", FreeNameStatus::kFound, "Scan_1.tsi", 1},
      {"all nine taken", nine_with_base, "Scan.tsi", "tsi", FreeNameStatus::kNone, "", 0},
      {"a copy of a copy", {"Scan_1.tsi"}, "Scan_1.tsi", "tsi", FreeNameStatus::kFound, "Scan_1_1.tsi", 1},
      {"other extensions do not count", {"scan.bmp", "scan_1.txt"}, "scan.bmp", "bmp", FreeNameStatus::kFound,
       "scan_1.bmp", 1},
      {"bitmap beside its copy", {"scan.bmp", "scan_1.bmp"}, "scan.bmp", "bmp", FreeNameStatus::kFound,
       "scan_2.bmp", 2},
      {"no file of the pattern at all", {}, "Scan.tsi", "tsi", FreeNameStatus::kFound, "Scan_1.tsi", 1},
      {"no extension", {"Scan"}, "Scan", "tsi", FreeNameStatus::kNone, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case keeps the files of one row from taking names in the next.
    vr::testing::TempDir dir("vr_tplname");
    for (const auto& n : c.existing) put(dir / n, "x");
    // The file asked about need not exist: only its name and the folder listing matter, as the row
    // without any files shows.
    const FreeName got = FindFreeFileName(dir / c.file, c.ext);
    EXPECT_EQ(got.status, c.status);
    if (c.status == FreeNameStatus::kFound) {
      EXPECT_EQ(got.path, dir / c.free_name);
      EXPECT_EQ(got.number, c.number);
    }
  }
  // A folder that is not there must be told apart from an existing folder without a match, which
  // gives kFound with the number 1.
  EXPECT_EQ(FindFreeTemplateName("/nonexistent-vr-folder/Scan.tsi").status, FreeNameStatus::kListFailed);
}

// Starts with five files chosen so that the numbers differ: Scan_1.tsi and scan_1.bmp are taken,
// so the next copies are Scan_2.tsi and scan_2.bmp, while list.bmp has no copy yet and gets
// list_1.bmp.
class TemplateCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_ / "Task Templates";
    fs::create_directories(folder_);
    put(folder_ + "/Scan.tsi",
        "[Task]\nType\t= script\nName\t= Scan\nIcon_bmp\t= scan.bmp\nList_bmp\t= list.bmp\n"
        "Template\t= Scan.tsi\n[Script]\nName\t= Scan the disks\n");
    put(folder_ + "/Scan_1.tsi", "[Task]\nName\t= old copy\n");
    put(folder_ + "/scan.bmp", "icon bits");
    put(folder_ + "/scan_1.bmp", "an older copy");
    put(folder_ + "/list.bmp", "list bits");
  }
  std::string tsi(const std::string& name) const { return folder_ + "/" + name; }

  vr::testing::TempDir root_{"vr_tplcopy"};
  std::string folder_;
};

TEST_F(TemplateCopyTest, CopyTakesTheNextNameAndCopiesItsBitmaps) {
  // Asking for the number creates nothing, so the copy below gets the same 2; only after it does
  // the answer move to 3.
  EXPECT_EQ(NextTemplateCopyNumber(folder_, text_request(tsi("Scan.tsi"))), 2);
  ASSERT_EQ(CopyTaskTemplate(folder_, copy_request(tsi("Scan.tsi"), "Scan (Copy 2)")), 2);
  EXPECT_EQ(NextTemplateCopyNumber(folder_, text_request(tsi("Scan.tsi"))), 3);

  const std::string copy = tsi("Scan_2.tsi");
  EXPECT_EQ(value_of(copy, "Task", "Template"), "Scan_2.tsi");
  EXPECT_EQ(value_of(copy, "Script", "Name"), "Scan (Copy 2)");
  EXPECT_EQ(value_of(copy, "Task", "Icon_bmp"), "scan_2.bmp");
  // The bitmap's number is its own: the copy with number 2 refers to list_1.bmp.
  EXPECT_EQ(value_of(copy, "Task", "List_bmp"), "list_1.bmp");
  // Keys that the copy does not set keep the values of the original.
  EXPECT_EQ(value_of(copy, "Task", "Type"), "script");
  EXPECT_EQ(read_text_file(folder_ + "/scan_2.bmp").value_or(""), "icon bits");
  EXPECT_EQ(read_text_file(folder_ + "/list_1.bmp").value_or(""), "list bits");
  // The original stays as it was.
  EXPECT_EQ(value_of(tsi("Scan.tsi"), "Task", "Icon_bmp"), "scan.bmp");
  EXPECT_EQ(value_of(tsi("Scan.tsi"), "Script", "Name"), "Scan the disks");
}

TEST_F(TemplateCopyTest, LongScriptNameIsCut) {
  // 300 still fits the three-digit length field, so the request is well formed and the cut happens
  // while copying: a field of 255 leaves 254 bytes of text.
  const std::string name(300, 'n');
  ASSERT_EQ(CopyTaskTemplate(folder_, copy_request(tsi("Scan.tsi"), name)), 2);
  EXPECT_EQ(value_of(tsi("Scan_2.tsi"), "Script", "Name"), std::string(254, 'n'));
}

TEST_F(TemplateCopyTest, AllNineTakenCopiesNothing) {
  // SetUp already made Scan_1.tsi, so 2 to 9 complete the nine.
  for (int i = 2; i <= 9; ++i) put(tsi("Scan_" + std::to_string(i) + ".tsi"), "[Task]\n");
  const auto before = names_in(folder_);
  EXPECT_EQ(CopyTaskTemplate(folder_, copy_request(tsi("Scan.tsi"), "another")), 0);
  EXPECT_EQ(NextTemplateCopyNumber(folder_, text_request(tsi("Scan.tsi"))), 0);
  EXPECT_EQ(names_in(folder_), before);
}

TEST_F(TemplateCopyTest, FailedBitmapCopyRemovesTheHalfMadeCopy) {
  // The third bitmap does not exist: the template and the first two bitmaps
  // were copied by then, and all of them go again.
  put(tsi("Scan.tsi"),
      "[Task]\nIcon_bmp\t= scan.bmp\nList_bmp\t= list.bmp\nContext_bmp\t= missing.bmp\n[Script]\nName\t= s\n");
  const auto before = names_in(folder_);
  // By now Scan_2.tsi, scan_2.bmp and list_1.bmp exist. missing_1.bmp is found to be a free name,
  // since that needs no source file, and the copy then stops because missing.bmp is no regular
  // file.
  EXPECT_EQ(CopyTaskTemplate(folder_, copy_request(tsi("Scan.tsi"), "copy")), kCopyFileFailed);
  EXPECT_EQ(names_in(folder_), before);
}

TEST_F(TemplateCopyTest, MalformedOrUnconfinedRequestsWriteNothing) {
  fs::create_directories(root_ / "elsewhere");
  put(root_ / "elsewhere/Other.tsi", "[Task]\n[Script]\nName\t= other\n");
  // The link has a good name and leads to a template that could be loaded, so only its being a
  // link out of the folder can get it refused.
  ASSERT_EQ(::symlink((root_ / "elsewhere/Other.tsi").c_str(), tsi("Link.tsi").c_str()), 0);
  fs::create_directories(folder_ + "/Sub");
  // Resolves to a place inside the templates folder and is refused only for being one level too
  // deep.
  put(folder_ + "/Sub/In.tsi", "[Task]\n");
  put(tsi("Notes.txt"), "[Task]\n");

  auto raw = [](std::string text) { return std::vector<uint8_t>(text.begin(), text.end()); };
  const std::string scan = tsi("Scan.tsi");
  struct Case {
    const char* what;
    std::vector<uint8_t> copy;    // 8919
    std::vector<uint8_t> rename;  // 8920
  };
  // Encodes the same path and name for both requests, so each row tests copy and rename with the
  // same fault.
  auto both = [&](const std::string& path, const std::string& name) {
    return std::make_pair(copy_request(path, name),
                          proto::encode_template_name_request({path, name}, proto::kTemplateRenameDigits, false));
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, std::pair<std::vector<uint8_t>, std::vector<uint8_t>> p) {
    cases.push_back({what, p.first, p.second});
  };
  add("relative climb", both("../x.tsi", "n"));
  add("climb out and back", both(folder_ + "/../elsewhere/Other.tsi", "n"));
  add("a folder below", both(folder_ + "/Sub/In.tsi", "n"));
  add("not a template", both(tsi("Notes.txt"), "n"));
  add("a link leading out", both(tsi("Link.tsi"), "n"));
  add("a bare name", both("Scan.tsi", "n"));
  // The path is valid here and in the next row, which leaves the name check as the only reason to
  // refuse.
  add("a line break in the name", both(scan, "a\nb"));
  add("an empty name", both(scan, ""));
  add("a missing template", both(tsi("Gone.tsi"), "n"));
  // Hand-made lengths: d3/d4 give a number in 3 or 4 digits.
  auto d3 = [](size_t n) { char b[24]; std::snprintf(b, sizeof b, "%03zu", n); return std::string(b); };
  auto d4 = [](size_t n) { char b[24]; std::snprintf(b, sizeof b, "%04zu", n); return std::string(b); };
  // Swaps the byte at position 3 for a NUL and keeps the length, so the length fields still add up
  // and the NUL is the only thing wrong.
  const std::string nul_inside = scan.substr(0, 3) + std::string(1, '\0') + scan.substr(4);
  // The fields read "0x5" "001" for a copy and "0x05" "0001" for a rename. A parser that accepts
  // hexadecimal would take them as numbers; only decimal digits may pass.
  cases.push_back({"lengths that are not digits", raw("0x5001" + scan + "n"), raw("0x050001" + scan + "n")});
  // The path claims one byte more than follows, with a name length of 0, so the path length alone
  // goes past the end.
  cases.push_back({"a path longer than the bytes", raw(d3(scan.size() + 1) + d3(0) + scan),
                   raw(d4(scan.size() + 1) + d4(0) + scan)});
  cases.push_back({"a name longer than the bytes", raw(d3(scan.size()) + d3(9) + scan + "n"),
                   raw(d4(scan.size()) + d4(9) + scan + "n")});
  // Two and three bytes, where the two length fields alone need six for a copy and eight for a
  // rename.
  cases.push_back({"too short for the lengths", raw("01"), raw("001")});
  cases.push_back({"a NUL inside the path", raw(d3(scan.size()) + d3(1) + nul_inside + "n"),
                   raw(d4(scan.size()) + d4(1) + nul_inside + "n")});

  const auto before = names_in(folder_);
  const std::string scan_text = read_text_file(scan).value_or("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CopyTaskTemplate(folder_, c.copy), kCopyRefused);
    EXPECT_EQ(RenameTemplateScript(folder_, c.rename), 0);
    // Checked after each case, so a stray file is reported under the case that left it.
    EXPECT_EQ(names_in(folder_), before);
  }
  // A wrongly accepted rename would leave the list of names unchanged, so the contents are
  // compared too, including those of the file outside the folder.
  EXPECT_EQ(read_text_file(scan).value_or(""), scan_text);
  EXPECT_EQ(read_text_file(root_ / "elsewhere/Other.tsi").value_or(""), "[Task]\n[Script]\nName\t= other\n");
  for (const std::string& bad : {std::string("../x.tsi"), tsi("Link.tsi"), folder_ + "/Sub/In.tsi", tsi("Notes.txt")}) {
    EXPECT_EQ(NextTemplateCopyNumber(folder_, text_request(bad)), -1) << bad;
  }
}

TEST_F(TemplateCopyTest, RenameSetsOnlyTheScriptName) {
  const auto req = proto::encode_template_name_request({tsi("Scan.tsi"), "Full scan"}, proto::kTemplateRenameDigits, false);
  EXPECT_EQ(RenameTemplateScript(folder_, req), 1);
  EXPECT_EQ(value_of(tsi("Scan.tsi"), "Script", "Name"), "Full scan");
  EXPECT_EQ(value_of(tsi("Scan.tsi"), "Task", "Icon_bmp"), "scan.bmp");
  // Still the five files of SetUp: saving leaves no extra file behind.
  EXPECT_EQ(names_in(folder_).size(), 5u);
}

}  // namespace
}  // namespace vr::templates
