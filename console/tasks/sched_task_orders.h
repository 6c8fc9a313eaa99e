// The Scheduled Tasks page's orders to the server, without widgets: Run now
// (9060), Delete (9020), Rename (9030) and Properties (9050), each with its
// console log line. They run on a page's worker (a send waits for the
// server's status) and change nothing in the console's table: the page
// reloads the list after them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/proto/task_records.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

// How many orders of a batch the server took and refused.
struct SchedOrderCount {
  int sent = 0, failed = 0;
  bool operator==(const SchedOrderCount&) const = default;
};

// Run now: for each id in order that the table holds, a copy of its record
// with 0xC10 added to the flags goes out as 9060; logs 63188 or 63189.
SchedOrderCount RunSchedTasks(ConsoleContext& ctx, ServerRequests& requests, std::span<const uint32_t> task_ids);
// Delete: 9020 with each id the table holds; logs 63185 or 63186.
SchedOrderCount DeleteSchedTasks(ConsoleContext& ctx, ServerRequests& requests, std::span<const uint32_t> task_ids);
// Rename: the task's record with the new name (its first 15 characters)
// goes out as 9030; logs 63187 when the server took it. False when the task
// is not in the table or the send failed.
bool RenameSchedTask(ConsoleContext& ctx, ServerRequests& requests, uint32_t task_id, const std::string& new_name);
// Properties: the record as the dialog left it goes out as 9050; logs 63191
// (name changed) or 63192; when the send failed, logs 63193, shows the box
// 633 and gives false.
bool SendSchedProperties(ConsoleContext& ctx, ConsoleUi& ui, ServerRequests& requests, const proto::SchedEventRecord& before,
                         const proto::SchedEventRecord& after);

}  // namespace vr::console
