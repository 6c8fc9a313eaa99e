// The alert list's HTML page without a display: a golden page of three alerts
// (markup in a subject and in a line, one alert of two lines, one whose file
// could not be had), and which alert files are read, fetched or refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "console/alerts/alerts_export.h"

namespace vr::console {
namespace {

proto::AlertRecord record(uint32_t number, uint32_t level, const std::string& subject) {
  proto::AlertRecord r;
  r.level = level;
  r.date = "01/15/2007";
  r.time = "10:00:00";
  char name[32];
  std::snprintf(name, sizeof name, "%08X.alert", number);
  r.path = std::string("C:\\srv\\Alerts\\") + name;
  r.product_name = "Vestrel Desktop";
  r.machine_name = "PC-\"" + std::to_string(number) + "\"";
  r.machine_ip = "10.0.0." + std::to_string(number);
  r.subject = subject;
  return r;
}

std::string golden_path() { return std::string(VR_GOLDEN_DIR) + "/alerts_export.html"; }

TEST(AlertsPageExportTest, PageOfThreeAlertsMatchesTheGolden) {
  std::vector<AlertExportRow> rows = {
      {record(0x1A, 0, "<script>&x"), {"first line", "second <b>line</b> & more"}, true},
      {record(0x1B, 2, "Update done"), {"only line"}, true},
      {record(0x1C, 1, "Missing file"), {}, false},
  };
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 11;
  when.tm_mday = 13;
  when.tm_hour = 2;
  when.tm_min = 3;
  when.tm_sec = 4;
  const std::string page = BuildAlertsHtmlText(rows, "srv<1>", when);
  // VR_WRITE_GOLDEN=1 writes the page as the new golden (to be read and checked by hand).
  if (std::getenv("VR_WRITE_GOLDEN")) {
    ASSERT_TRUE(write_file_atomic(golden_path(), std::string_view(page)));
  }
  const auto golden = read_file(golden_path());
  ASSERT_TRUE(golden) << golden_path();
  EXPECT_EQ(page, std::string(golden->begin(), golden->end()));
  // Nothing of the peers' texts comes through as markup.
  EXPECT_EQ(page.find("<script>&x"), std::string::npos);
  EXPECT_EQ(page.find("<b>line"), std::string::npos);
  EXPECT_EQ(page.find("srv<1>"), std::string::npos);

  // The selected rows alone: only their blocks.
  const std::string selected = BuildAlertsHtmlText({rows[1]}, "srv", when);
  EXPECT_NE(selected.find("toggleviewAlert27"), std::string::npos);
  EXPECT_EQ(selected.find("toggleviewAlert26"), std::string::npos);
  EXPECT_EQ(selected.find("Missing file"), std::string::npos);
}

TEST(AlertsPageExportTest, AlertFilesAreReadFetchedOrRefused) {
  ::vr::testing::TempDir dir("alerts_export");
  const std::string temp = dir.path() + "/";
  ASSERT_TRUE(write_file_atomic(temp + "0000001A.alert", std::string("[Alert]\nLine0001=\"cached\"\n")));
  std::vector<std::string> fetched;
  const AlertFileFetch fetch = [&](const std::string& remote, const std::string& local) {
    fetched.push_back(remote);
    if (remote.find("0000001B") == std::string::npos) return false;  // the server has only this one
    return write_file_atomic(local, std::string("[Alert]\nLine0001=one\nLine0002=two\n"));
  };
  proto::AlertRecord refused = record(0x1D, 0, "x");
  refused.path = "/srv/Alerts/../vrserver.ini";
  const auto rows = CollectAlertExportRows(
      {record(0x1A, 0, "a"), record(0x1B, 0, "b"), record(0x1C, 0, "c"), refused}, temp, fetch);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].lines, (std::vector<std::string>{"cached"}));
  EXPECT_EQ(rows[1].lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(rows[2].file_read);
  EXPECT_FALSE(rows[3].file_read);
  // The cached file is not fetched, the refused name is never asked for.
  EXPECT_EQ(fetched, (std::vector<std::string>{record(0x1B, 0, "").path, record(0x1C, 0, "").path}));
  // Only the alert files are left: nothing half-fetched, nothing under another name.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0000001A.alert", "0000001B.alert"}));

  // The whole page written; a folder that does not exist writes nothing.
  EXPECT_EQ(BuildAlertsHtml(dir.path() + "/alerts.html", {record(0x1A, 0, "a")}, "srv", temp, fetch, 0), 1);
  EXPECT_NE(read_file(dir.path() + "/alerts.html").value_or(std::vector<uint8_t>{}).size(), 0u);
  EXPECT_EQ(BuildAlertsHtml(dir.path() + "/none/alerts.html", {}, "srv", temp, fetch, 0), 0);
}

}  // namespace
}  // namespace vr::console
