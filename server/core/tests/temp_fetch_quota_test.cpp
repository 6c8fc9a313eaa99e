// What a machine may have fetched into "Temp": one fetch at a time, a bounded
// number of files and bytes in all, each machine on its own account.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "server/core/temp_fetch_quota.h"

namespace vr::server {
namespace {

constexpr uint32_t kAgent = 0x7F0B0004, kOther = 0x7F0B0005;
constexpr uint64_t kMiB = 1ull << 20;
using Refusal = TempFetchQuota::Refusal;

TEST(SecurityTempFetchQuota, OneFetchAtATimeWithinFilesAndBytes) {
  struct Step {
    const char* what;
    uint32_t from;
    bool begin;                    // begin a fetch (else end the running one)
    uint64_t written;              // bytes the ended fetch wrote
    std::optional<uint64_t> cap;   // what begin allows
    Refusal why;
  } steps[] = {
      {"a first fetch takes the whole quota", kAgent, true, 0, TempFetchQuota::kMaxBytes, Refusal::kNone},
      {"a second while the first runs", kAgent, true, 0, std::nullopt, Refusal::kBusy},
      {"another machine is not held up", kOther, true, 0, TempFetchQuota::kMaxBytes, Refusal::kNone},
      {"the first ends with 40 MiB", kAgent, false, 40 * kMiB, std::nullopt, Refusal::kNone},
      {"the next may take what is left", kAgent, true, 0, TempFetchQuota::kMaxBytes - 40 * kMiB, Refusal::kNone},
      {"it fails", kAgent, false, 0, std::nullopt, Refusal::kNone},
      {"a failed fetch costs no bytes", kAgent, true, 0, TempFetchQuota::kMaxBytes - 40 * kMiB, Refusal::kNone},
      {"it writes the rest", kAgent, false, 24 * kMiB, std::nullopt, Refusal::kNone},
      {"the bytes are used up", kAgent, true, 0, std::nullopt, Refusal::kUsedUp},
      {"the other machine's own account", kOther, false, kMiB, std::nullopt, Refusal::kNone},
      {"the other machine again", kOther, true, 0, TempFetchQuota::kMaxBytes - kMiB, Refusal::kNone},
  };
  TempFetchQuota quota;
  for (const Step& s : steps) {
    if (!s.begin) {
      quota.end(s.from, s.written);
      continue;
    }
    Refusal why = Refusal::kBusy;
    EXPECT_EQ(quota.begin(s.from, &why), s.cap) << s.what;
    EXPECT_EQ(why, s.why) << s.what;
  }
}

TEST(SecurityTempFetchQuota, TheNumberOfFilesIsBoundedEvenWhenTheyAreEmpty) {
  TempFetchQuota quota;
  for (uint32_t i = 0; i < TempFetchQuota::kMaxFiles; ++i) {
    ASSERT_TRUE(quota.begin(kAgent).has_value()) << i;
    quota.end(kAgent, 0);
  }
  Refusal why = Refusal::kNone;
  EXPECT_FALSE(quota.begin(kAgent, &why).has_value());
  EXPECT_EQ(why, Refusal::kUsedUp);
  // An end without a begin changes nothing for a machine never seen.
  quota.end(kOther, 5 * kMiB);
  EXPECT_EQ(quota.begin(kOther), TempFetchQuota::kMaxBytes);
}

}  // namespace
}  // namespace vr::server
