// LoadAlertsFile: reads the alert list that the server answered (alerts.dat:
// a u32 count, then 1016-byte AlertRecords) and returns what it read.
//
// The count is -1 when the file opened but its count could not be read. The array is sized by the records
// the file holds, never by the count it claims, so a damaged or hostile count
// allocates nothing. Records are read to the end of the file; a short last
// record is dropped. When the records read are as many as the count, the
// array holds them and the count is theirs; otherwise the array is emptied,
// the count is 0 and the result says so.
//
// Threads: any; it touches no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/proto/alert_records.h"

#include "console/shell/core/console_ui.h"

namespace vr::console {

inline constexpr int kAlertsLoaded = 0;
inline constexpr int kAlertsNoPath = -1;
inline constexpr int kAlertsNotOpened = -2;
inline constexpr int kAlertsNoCount = -3;         // box 788 / 789; count -1
inline constexpr int kAlertsNoMemory = -4;        // box 790 / 791; count -1
inline constexpr int kAlertsCountMismatch = -5;   // count 0

struct AlertsLoad {
  int result = kAlertsNoPath;  // one of the results above
  int32_t total = 0;           // the file's count (see above)
  std::vector<proto::AlertRecord> records;
};

// Reads the file at `path` under the wait cursor.
[[nodiscard]] AlertsLoad LoadAlertsFile(const std::string& path, ConsoleUi& ui);

}  // namespace vr::console
