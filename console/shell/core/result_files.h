// Result files on the console: the fetch of a result the server announces
// (8190, 8192, 8193) into "Task Results/", the fetch of an exported settings
// archive (9250), and the age-based clean-up of old result files at start.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"

namespace vr::console {

// The longest path a fetch record keeps (a 260-byte field with its NUL).
inline constexpr size_t kGetfilePathChars = 259;

// The local name of a result the server announces: the part of `remote` after
// its last '/', '\' or ':'. Nothing for "", "." and "..".
std::optional<std::string> result_local_name(std::string_view remote);

// True for a task result's name as the console keeps it: "%08x%08x.rsp"
// (16 lower-case hexadecimal digits, task id and machine id).
bool is_task_result_name(std::string_view name);

struct GetfileRecord {
  std::string remote_path;
  std::string local_path;
};
// The record for a notice's remote path: local path = results folder + local
// name. Nothing (and a log line) when the name is unusable or a path does not
// fit its 260-byte field.
std::optional<GetfileRecord> make_getfile_record(ConsoleContext& ctx, std::string_view remote);
// Fetches the result from the server, one fetch at a time ("Q_GETFILE_MUTEX"),
// logging each step. Returns qft_getfile's result (-9 when stopped before).
int32_t GetfileHandler(ConsoleContext& ctx, const GetfileRecord& record, std::stop_token stop);

// 9250: "1" to "5" are the server's export failures (a box; result 51 to 55);
// any other text is the archive's remote name, fetched into the path the export
// wizard chose, with a box for the outcome. Returns the thread's exit code.
int32_t SettingsExportFetchThread(ConsoleContext& ctx, ConsoleUi& ui, const std::string& text,
                                  std::stop_token stop);
// 9260's box: text 40052 for 1 (the import done), else "Import failed." with
// what the import tool's code (-1 to -8) means.
std::string ImportFinishedText(int32_t code);

// Age in calendar days of a result dated "MM/DD/YYYY" on the day `today` (UTC);
// nothing when the date is not of that form or not a real date.
std::optional<int32_t> result_age_days(std::string_view date, const std::tm& today);
// Removes the ".rsp" files of `folder` and of each folder in it (one per
// server) whose [General] Date is more than `days`
// days old (bit 0 of `options` enables it). Files without a readable date stay.
// Reads every file: runs on a worker, and ends early when `stop` is requested.
// Returns the number removed.
int DeleteOldResultFiles(const std::string& folder, uint32_t options, int32_t days, std::time_t now,
                         std::stop_token stop = {});

}  // namespace vr::console
