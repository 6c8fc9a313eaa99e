// Small services of the console's server link that the pages call: the text
// of an update status code, and the removal of the local copies of
// downloaded reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "console/shell/core/console_context.h"

namespace vr::console {

// 1 "Checking for updates...", 2 "Update in progress...", 3 "Update
// completed.", 4 "Update discontinued due to an error.", 5 "No update
// available.", 6 "Update discontinued.", 7 "Stopping", any other "Unknown".
std::string UpdateStatusText(int32_t code);

// Results of DeleteLocalReportFiles.
inline constexpr int kNoReportCopies = 0;
inline constexpr int kReportCopiesDeleted = 1;
inline constexpr int kReportCopyNotDeleted = -1;

// Removes one file; true when it is gone. Tests put in one that fails.
using FileRemover = std::function<bool(const std::string& path)>;
// The file system's removal (q_fs_delete).
bool RemoveFile(const std::string& path);

// Deletes the local report copies: the regular files directly inside the
// results folder ("Task Results/") whose names match "*.rep" (any case);
// folders and symbolic links are left alone. kNoReportCopies when none
// matched, kReportCopiesDeleted when every one was deleted,
// kReportCopyNotDeleted when a deletion failed (the others are still tried).
[[nodiscard]] int DeleteLocalReportFiles(const ConsoleContext& ctx, const FileRemover& remove = RemoveFile);

}  // namespace vr::console
