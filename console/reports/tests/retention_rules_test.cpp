// The result-retention rules: day counts, the server's word, [RSP] of the
// console's ini, and the clean-up of old local results by those days.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "console/reports/retention_rules.h"
#include "console/shell/core/result_files.h"

namespace vr::console {
namespace {

// Follows the retention settings from typed text to deleted files: parsing the day counts, packing
// them into the server's word, saving them in [RSP] and removing old results. The first two tests
// call plain functions; the third works in a temporary folder and reads the ini back from disk
// after each save. The clean-up is given its clock, so the outcome does not depend on the day of
// the run.
TEST(RepJobRetention, DayCountsPerEntry) {
  // Whole numbers from 0 to 365 pass, with spaces around them or leading zeros allowed. A sign, a
  // letter or an empty text is refused, and so is 366.
  const std::pair<const char*, std::optional<int32_t>> cases[] = {
      {"0", 0},      {"365", 365},        {" 30 ", 30},         {"007", 7},     {"366", std::nullopt},
      {"-1", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"12x", std::nullopt},
      {"1000", std::nullopt}, {"+5", std::nullopt},
  };
  for (const auto& [text, days] : cases) EXPECT_EQ(ParseRetentionDays(text), days) << text;
  // Either count refused: nothing decided, whatever the other.
  EXPECT_FALSE(DecideRetention("30", "abc", true, true));
  EXPECT_FALSE(DecideRetention("366", "30", true, true));
  EXPECT_EQ(DecideRetention("30", "365", true, false), (RetentionValues{30, true, 365, false}));
}

TEST(RepJobRetention, TheServersWordCarriesTheDeleteBit) {
  // 16384 for the delete bit plus 30 days makes 16414. Alert days and the local setting are not
  // part of the word.
  EXPECT_EQ(ServerRetentionWord({30, true, 0, true}), 16414u);
  EXPECT_EQ(ServerRetentionWord({30, false, 0, true}), 30u);
  const RetentionValues v = FromServerWord(0x4000 | 90, 12);
  EXPECT_EQ(v.days, 90);
  EXPECT_TRUE(v.server_deletes);
  EXPECT_EQ(v.alert_days, 12);
  EXPECT_FALSE(FromServerWord(90, 12).server_deletes);
}

TEST(RepJobRetention, TheConsolesIniAndTheCleanUp) {
  vr::testing::TempDir dir("repret");
  const std::string ini_path = dir.path() + "/vrconsole.ini";
  {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before it is loaded.
    std::ofstream(ini_path) << "[Other]\nx = 1\n";
  }
  auto ini = IniTreeDb::Load(ini_path);
  ASSERT_TRUE(ini);
  EXPECT_TRUE(LocalDeleteSetting(*ini)) << "missing: on";
  std::mutex mu;
  struct Case {
    RetentionValues values;
    // 0 means no local clean-up, either because the days are 0 or because local deletion is off.
    int32_t clean_days;
    // With local deletion off the ini gets Days 0 as well: the third row chooses 30 but stores
    // "0".
    const char* days, *del;
  } cases[] = {
      {{30, true, 5, true}, 30, "30", "1"},
      {{0, true, 5, true}, 0, "0", "1"},  // Days 0 deletes nothing locally
      {{30, false, 5, false}, 0, "0", "0"},
  };
  for (const auto& c : cases) {
    const auto clean = SaveRetentionSettings(*ini, mu, c.values);
    ASSERT_TRUE(clean);
    EXPECT_EQ(*clean, c.clean_days);
    auto back = IniTreeDb::Load(ini_path);
    ASSERT_TRUE(back);
    std::string days, del, alerts;
    ASSERT_EQ(back->GetValue("RSP", "Days", days), 1);
    ASSERT_EQ(back->GetValue("RSP", "Delete", del), 1);
    ASSERT_EQ(back->GetValue("RSP", "AlertDays", alerts), 1);
    EXPECT_EQ(days, c.days);
    EXPECT_EQ(del, c.del);
    EXPECT_EQ(alerts, "5");
    EXPECT_EQ(LocalDeleteSetting(*back), c.values.local_delete);
  }

  // The clean-up by calendar days, with the clock injected: a result N days old
  // stays, one N + 1 days old goes, any case of ".rsp".
  const std::string results = dir.path() + "/Task Results/";
  std::filesystem::create_directories(results);
  std::tm today{};
  today.tm_year = 2026 - 1900;
  today.tm_mon = 2;  // 1 March 2026: the day before is 28 February
  today.tm_mday = 1;
  today.tm_hour = 12;
  const std::time_t now = timegm(&today);
  auto result_dated = [&](const std::string& name, int days_ago) {
    // In UTC a day is 86400 seconds, so each step back is one calendar day. From 1 March 2026, 30
    // days back is 30 January and 31 days back is 29 January.
    const std::time_t then = now - static_cast<std::time_t>(days_ago) * 86400;
    std::tm t{};
    gmtime_r(&then, &t);
    char date[48];
    std::snprintf(date, sizeof date, "%02d/%02d/%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    std::ofstream(results + name) << "[General]\nDate = " << date << "\n";
  };
  result_dated("kept.rsp", 30);
  result_dated("x.RSP", 31);
  result_dated("old.txt", 400);
  std::ofstream(results + "nodate.rsp") << "[General]\n";
  // Only x.RSP goes. kept.rsp is exactly 30 days old, old.txt has another extension despite its
  // 400 days, and nodate.rsp has no date to judge by.
  EXPECT_EQ(DeleteOldResultFiles(results, 1, 30, now), 1);
  EXPECT_TRUE(std::filesystem::exists(results + "kept.rsp"));
  EXPECT_FALSE(std::filesystem::exists(results + "x.RSP"));
  EXPECT_TRUE(std::filesystem::exists(results + "old.txt"));
  EXPECT_TRUE(std::filesystem::exists(results + "nodate.rsp"));
}

}  // namespace
}  // namespace vr::console
