// [RspCleaner] of vrserver.ini: how long the server keeps task results and alert
// files.
//   Days       result age in days in the bits other than 0x4000; bit 0x4000 set:
//              the running-task record of each deleted result goes too; 0 days:
//              results are kept
//   AlertDays  alert-file age in days; 0: alert files are kept
// Both are unsigned decimal numbers; a missing or unreadable key counts as 0, so
// a server keeps everything until an administrator sets an age.
#pragma once

#include <cstdint>
#include <string>

namespace vr {
class IniTreeDb;
}

namespace vr::cleaner {

inline constexpr uint32_t kDaysRemoveRecords = 0x4000;

struct CleanerSettings {
  uint32_t days = 0;
  uint32_t alert_days = 0;
  bool operator==(const CleanerSettings&) const = default;
};

// Reads both keys from `ini_path` under the typed document's alert rule.
CleanerSettings LoadCleanerSettings(const std::string& ini_path);

// Writes both keys ("%u") into a loaded vrserver.ini; true when both were set.
// Saved by the caller (the server's settings change, under its lock).
bool WriteCleanerSettings(IniTreeDb& ini, const CleanerSettings& settings);

}  // namespace vr::cleaner
