// LoadAlertsFile: reads the alert list that the server answered (alerts.dat:
// a u32 count, then 1016-byte AlertRecords) into the context's alert array.
//
// The count is -1 while the file is read. The array is sized by the records
// the file holds, never by the count it claims, so a damaged or hostile count
// allocates nothing. Records are read to the end of the file; a short last
// record is dropped. When the records read are as many as the count, the
// array holds them and the count is theirs; otherwise the array is emptied,
// the count is 0 and the result says so.
//
// Threads: the alert array belongs to the Alerts page's thread; called there.
#pragma once

#include <string>

#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"

namespace vr::console {

inline constexpr int kAlertsLoaded = 0;
inline constexpr int kAlertsNoPath = -1;
inline constexpr int kAlertsNotOpened = -2;
inline constexpr int kAlertsNoCount = -3;         // box 788 / 789; count -1
inline constexpr int kAlertsNoMemory = -4;        // box 790 / 791; count -1
inline constexpr int kAlertsCountMismatch = -5;   // count 0

// Fills ctx.alerts and ctx.alerts_total from the file at `path`, under the
// wait cursor. One of the results above.
[[nodiscard]] int LoadAlertsFile(const std::string& path, ConsoleContext& ctx, ConsoleUi& ui);

}  // namespace vr::console
