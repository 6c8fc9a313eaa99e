// What a machine may have fetched by naming a file: one fetch at a time, a
// bounded number of files and bytes within an hour, each machine on its own
// account, given back over time; and the oldest files go to make room.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "server/core/temp_fetch_quota.h"

namespace vr::server {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kAgent = 0x7F0B0004, kOther = 0x7F0B0005;
constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kHourMs = TempFetchQuota::kRefillMs;
constexpr uint64_t kFileMs = kHourMs / TempFetchQuota::kMaxFiles;  // one file given back
using Refusal = TempFetchQuota::Refusal;

struct Step {
  const char* what;
  uint64_t after_ms;             // the clock moves on this much first
  uint32_t from;
  bool begin;                    // begin a fetch (else end the running one)
  uint64_t written;              // bytes the ended fetch wrote
  std::optional<uint64_t> cap;   // what begin allows
  Refusal why;
};

void run(TempFetchQuota& quota, FakeClock& clock, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    clock.advance_ms(s.after_ms);
    if (!s.begin) {
      quota.end(s.from, s.written);
      continue;
    }
    Refusal why = Refusal::kBusy;
    EXPECT_EQ(quota.begin(s.from, &why), s.cap) << s.what;
    EXPECT_EQ(why, s.why) << s.what;
  }
}

TEST(SecurityTempFetchQuota, OneFetchAtATimeWithinFilesAndBytes) {
  constexpr uint64_t kMax = TempFetchQuota::kMaxBytes;
  const std::vector<Step> steps = {
      {"a first fetch takes the whole quota", 0, kAgent, true, 0, kMax, Refusal::kNone},
      {"a second while the first runs", 0, kAgent, true, 0, std::nullopt, Refusal::kBusy},
      {"another machine is not held up", 0, kOther, true, 0, kMax, Refusal::kNone},
      {"the first ends with 40 MiB", 0, kAgent, false, 40 * kMiB, std::nullopt, Refusal::kNone},
      {"the next may take what is left", 0, kAgent, true, 0, kMax - 40 * kMiB, Refusal::kNone},
      {"it fails", 0, kAgent, false, 0, std::nullopt, Refusal::kNone},
      {"a failed fetch costs no bytes", 0, kAgent, true, 0, kMax - 40 * kMiB, Refusal::kNone},
      {"it writes the rest", 0, kAgent, false, 24 * kMiB, std::nullopt, Refusal::kNone},
      {"the bytes are used up", 0, kAgent, true, 0, std::nullopt, Refusal::kUsedUp},
      {"the other machine's own account", 0, kOther, false, kMiB, std::nullopt, Refusal::kNone},
      {"the other machine again", 0, kOther, true, 0, kMax - kMiB, Refusal::kNone},
  };
  FakeClock clock;
  TempFetchQuota quota(clock);
  run(quota, clock, steps);
}

// The account fills again over the hour after its use: a sixteenth of the
// files and bytes every 225 s, the whole of it after an hour, never more.
TEST(SecurityTempFetchQuota, WhatWasUsedComesBackOverTheHour) {
  constexpr uint64_t kMax = TempFetchQuota::kMaxBytes;
  FakeClock clock;
  TempFetchQuota quota(clock);
  // Sixteen empty files at once use up the files.
  for (uint32_t i = 0; i < TempFetchQuota::kMaxFiles; ++i) {
    ASSERT_TRUE(quota.begin(kAgent).has_value()) << i;
    quota.end(kAgent, 0);
  }
  const std::vector<Step> steps = {
      {"the seventeenth at once", 0, kAgent, true, 0, std::nullopt, Refusal::kUsedUp},
      {"a moment before a file is given back", kFileMs - 1, kAgent, true, 0, std::nullopt, Refusal::kUsedUp},
      {"one file back", 1, kAgent, true, 0, kMax, Refusal::kNone},
      {"it writes the whole of the bytes", 0, kAgent, false, kMax, std::nullopt, Refusal::kNone},
      {"no bytes and no file left", 0, kAgent, true, 0, std::nullopt, Refusal::kUsedUp},
      {"after a quarter of an hour: four files, a quarter of the bytes", 4 * kFileMs, kAgent, true, 0, kMax / 4,
       Refusal::kNone},
      {"that fetch writes nothing", 0, kAgent, false, 0, std::nullopt, Refusal::kNone},
      {"after an hour all is back", kHourMs, kAgent, true, 0, kMax, Refusal::kNone},
      {"it ends", 0, kAgent, false, 0, std::nullopt, Refusal::kNone},
      {"a day idle gives no more than the whole", 24 * kHourMs, kAgent, true, 0, kMax, Refusal::kNone},
      {"it ends again", 0, kAgent, false, 0, std::nullopt, Refusal::kNone},
  };
  run(quota, clock, steps);
  // Still no more than sixteen files within the hour after a long idle time.
  uint32_t taken = 0;
  while (quota.begin(kAgent)) {
    quota.end(kAgent, 0);
    ASSERT_LE(++taken, TempFetchQuota::kMaxFiles);
  }
  EXPECT_EQ(taken, TempFetchQuota::kMaxFiles - 1);
}

TEST(SecurityTempFetchQuota, AFullTableDropsSendersWhoseAccountIsWholeAgain) {
  FakeClock clock;
  TempFetchQuota quota(clock, 2);
  ASSERT_TRUE(quota.begin(kAgent));
  quota.end(kAgent, kMiB);
  ASSERT_TRUE(quota.begin(kOther));  // still running
  Refusal why = Refusal::kNone;
  EXPECT_FALSE(quota.begin(kOther + 1, &why));
  EXPECT_EQ(why, Refusal::kUsedUp);
  // An end without a begin changes nothing for a machine never seen.
  quota.end(kOther + 2, 5 * kMiB);
  EXPECT_EQ(quota.senders(), 2u);
  clock.advance_ms(kHourMs);
  // The first sender's account is whole: it makes room; the running one stays.
  EXPECT_EQ(quota.begin(kOther + 1), TempFetchQuota::kMaxBytes);
  EXPECT_EQ(quota.senders(), 2u);
  EXPECT_FALSE(quota.begin(kOther, &why));
  EXPECT_EQ(why, Refusal::kBusy);
}

class SecurityTempFetchRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vr_make_room_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A file of `size` bytes, `age_s` seconds old.
  void file(const std::string& name, size_t size, int age_s) {
    ASSERT_TRUE(write_file_atomic((dir_ / name).string(), std::string(size, 'x')));
    fs::last_write_time(dir_ / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
  }
  std::string left() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string all;
    for (const auto& n : names) all += n + " ";
    return all;
  }
  fs::path dir_;
};

TEST_F(SecurityTempFetchRoom, TheOldestFilesGoUntilANewOneFits) {
  struct Case {
    const char* what;
    uint32_t max_files;
    uint64_t max_bytes;
    int removed;
    const char* left;
  };
  const Case cases[] = {
      {"room enough: nothing goes", 5, 100, 0, "a b c d "},
      {"four files and room for three: the oldest goes", 4, 100, 1, "b c d "},
      {"the bytes decide: oldest first until 40 are left", 10, 40, 2, "c d "},
      {"no bytes may be left", 10, 0, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file("b", 30, 300);
    file("a", 30, 400);  // the oldest, though its name sorts first anyway
    file("d", 20, 100);
    file("c", 20, 200);
    EXPECT_EQ(MakeRoom(dir_.string(), c.max_files, c.max_bytes), c.removed);
    EXPECT_EQ(left(), c.left);
  }
  // A folder that does not exist: nothing to do.
  EXPECT_EQ(MakeRoom((dir_ / "none").string(), 1, 0), 0);
  // A subfolder is not a file: it stays.
  fs::create_directories(dir_ / "sub");
  EXPECT_EQ(MakeRoom(dir_.string(), 1, 0), 0);
  EXPECT_TRUE(fs::exists(dir_ / "sub"));
}

}  // namespace
}  // namespace vr::server
