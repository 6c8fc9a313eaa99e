// Per-machine alert counts: for each machine that has alerts, the total and the
// unread number of each level (1 information, 2 warning, 3 critical). At most
// 2048 machines; a machine beyond that is not counted (its alerts are still
// stored and listed). Counts never go below 0.
//
// The table has no lock of its own: the alert store guards it together with
// the alert files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vr::alerts {

inline constexpr size_t kAlertCountEntries = 2048;
// Result of Add/Remove for a machine without an entry (or none left).
inline constexpr uint32_t kNoAlertCountEntry = 2049;

struct AlertCounts {
  std::string machine_name;  // at most 128 characters
  uint32_t machine_id = 0;
  uint32_t total[3] = {};    // index = level - 1
  uint32_t unread[3] = {};
};

class AlertCountTable {
 public:
  void Reset() { entries_.clear(); }
  // Counts one alert of `level` for the machine (an entry is made for a new
  // machine). 0 counted (or a level that counts nowhere); kNoAlertCountEntry
  // when the table is full.
  uint32_t Add(std::string_view name, uint32_t machine_id, uint32_t level, bool unread);
  // Uncounts one alert (and one unread when `unread`). 0, or kNoAlertCountEntry
  // for a machine without an entry.
  uint32_t Remove(uint32_t machine_id, uint32_t level, bool unread);
  // Moves one alert between read and unread. 0, or kNoAlertCountEntry.
  uint32_t MarkRead(uint32_t machine_id, uint32_t level);
  uint32_t MarkUnread(uint32_t machine_id, uint32_t level);

  // The answer to the console's online check (8091): per level, one bit when
  // alerts that were read are present, one when unread ones are present.
  //   0x01 / 0x02 / 0x04  critical / warning / information read
  //   0x08 / 0x10 / 0x20  critical / warning / information unread
  // 0 for a machine without an entry.
  uint32_t PresenceMask(uint32_t machine_id) const;

  const AlertCounts* Find(uint32_t machine_id) const;
  size_t size() const { return entries_.size(); }

 private:
  AlertCounts* entry(uint32_t machine_id);
  std::vector<AlertCounts> entries_;
};

}  // namespace vr::alerts
