// Tests of listing and packing the product's status report.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "agent/update/status_report.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/packed/packed_file.h"

namespace vr::agent::update {
namespace {

namespace fs = std::filesystem;

// The [Dependencies] values of a list file as key=value lines in key order.
std::string dependencies(const std::string& list_path) {
  // An unreadable list file counts as empty text, so a test comparing the result shows a plain
  // mismatch instead of stopping here.
  const std::string text = read_text_file(list_path).value_or("");
  // The map puts the numbered keys in order whatever their order in the file; of a key that occurs
  // twice, the later value stays.
  std::map<std::string, std::string> keys;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // The last line may lack its newline: `end` is then npos, the rest of the text is taken, and
    // `at` moves to the end so the loop stops.
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // Tab, equals sign and blank together are the separator, so headings and empty lines drop out.
    // For "0000\t= /r/report.htm", eq is 4, the key is "0000" and the value starts at 7.
    const size_t eq = line.find("\t= ");
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 3);
  }
  std::string out;
  for (const auto& [k, v] : keys) out += k + "=" + v + "\n";
  return out;
}

TEST(StatusReport, ListsTheReportAndItsImagesInListingOrderAndPacksThem) {
  testing::TempDir dir("avsreport");
  const std::string folder = dir / "reports/";
  fs::create_directories(folder + "Images/sub");
  ASSERT_TRUE(write_file_atomic(folder + "report.htm", std::string("<html>status</html>")));
  ASSERT_TRUE(write_file_atomic(folder + "Images/shield.png", std::string("png")));
  ASSERT_TRUE(write_file_atomic(folder + "Images/Alert.gif", std::string("gif")));
  ASSERT_TRUE(write_file_atomic(folder + "Images/.hidden", std::string("x")));

  // The status program may write its path with '\'.
  std::string backslashed = folder + "report.htm";
  // Every '/' is turned round and then the first is put back, so "/tmp/x/report.htm" becomes
  // "/tmp\x\report.htm" and still begins like an absolute path.
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  backslashed[0] = '/';
  for (const std::string& path : {folder + "report.htm", backslashed}) {
    // Both spellings must give the same names and list, with '/' throughout. The id appears in the
    // file names as eight upper-case hex digits, leading zeros kept.
    const auto p = BuildProductStatusPackage(0x00A1B2C3, path);
    ASSERT_TRUE(p) << path;
    EXPECT_EQ(p->list_path, folder + "00A1B2C3_avs.rsp");
    EXPECT_EQ(p->package_path, folder + "00A1B2C3_avs.xip");
    EXPECT_EQ(p->packed, 1);
    // Names sorted without case, hidden names and folders left out.
    EXPECT_EQ(dependencies(p->list_path), "0000=" + folder + "report.htm\n0001=" + folder + "Images/Alert.gif\n" +
                                              "0002=" + folder + "Images/shield.png\n")
        << path;
    const std::string out = dir / "unpacked";
    // Emptied for each spelling; otherwise files unpacked in the first round could satisfy the
    // checks of the second.
    fs::remove_all(out);
    fs::create_directories(out);
    ASSERT_EQ(PackageExtract(p->package_path, out), 1);
    // The package is flat: the images come out beside the report, without their "Images" folder,
    // and the list file travels along.
    EXPECT_EQ(read_text_file(out + "/report.htm").value_or(""), "<html>status</html>");
    EXPECT_EQ(read_text_file(out + "/shield.png").value_or(""), "png");
    EXPECT_EQ(read_text_file(out + "/Alert.gif").value_or(""), "gif");
    EXPECT_TRUE(fs::exists(out + "/00A1B2C3_avs.rsp"));
  }
}

TEST(StatusReport, WithoutImagesTheListHoldsTheReportAlone) {
  testing::TempDir dir("avsreport");
  ASSERT_TRUE(write_file_atomic(dir / "report.htm", std::string("r")));
  // No "Images" folder exists here, which must not count as a failure. The id 7 is padded to
  // "00000007".
  const auto p = BuildProductStatusPackage(7, dir / "report.htm");
  ASSERT_TRUE(p);
  EXPECT_EQ(dependencies(p->list_path), "0000=" + (dir / "report.htm") + "\n");
  EXPECT_EQ(p->packed, 1);
  EXPECT_TRUE(fs::is_regular_file(dir / "00000007_avs.xip"));
}

TEST(StatusReport, PathsThatNameNoFolderOrFileAreRefusedAndAMissingReportStillGivesThePackagePath) {
  testing::TempDir dir("avsreport");
  // In turn: a bare name, a relative folder, a folder without a file name, and nothing at all.
  for (const std::string& path : {std::string("report.htm"), std::string("relative/report.htm"), dir.path() + "/",
                                  std::string()}) {
    EXPECT_FALSE(BuildProductStatusPackage(1, path)) << path;
  }
  // An absolute path is not enough; its folder must exist too.
  EXPECT_FALSE(BuildProductStatusPackage(1, dir / "no-such-folder/report.htm"));
  // The report itself is gone: packing fails, the package path is still given
  // (the server is told, and its fetch fails).
  const auto p = BuildProductStatusPackage(1, dir / "gone.htm");
  ASSERT_TRUE(p);
  EXPECT_NE(p->packed, 1);
  EXPECT_EQ(p->package_path, dir / "00000001_avs.xip");
}

}  // namespace
}  // namespace vr::agent::update
