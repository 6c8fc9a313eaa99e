// The Scheduled Tasks page's orders and their log lines.
#include "console/tasks/sched_task_orders.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "common/base/peer_text.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/task_lookup.h"
#include "console/tasks/sched_task_list.h"

namespace vr::console {

namespace {

// A log text of the string table with the task names filled in; the names
// came from the server's file: written printable, never read as a format.
void LogTexts(ConsoleContext& ctx, uint32_t text_id, const std::string& a, const std::string& b,
              const std::string& c = {}, const std::string& d = {}) {
  char buffer[1024];
  // A text may use fewer than four names, since surplus arguments are ignored. A line longer than
  // 1023 characters is cut.
  std::snprintf(buffer, sizeof buffer, LoadResText(text_id), a.c_str(), b.c_str(), c.c_str(),  // NOLINT
                d.c_str());
  // Cleaning happens after filling in, so it covers the names as well as the text.
  ctx.log().log_stamped("%s", printable_text(buffer).c_str());
}

// Copies of the table's records of these ids (in their order; ids not in the
// table left out), taken under the table's lock.
std::vector<proto::SchedEventRecord> TableCopies(ConsoleContext& ctx, std::span<const uint32_t> task_ids) {
  // Copying lets the callers send and log without holding the lock during network calls.
  return ctx.sched_tasks.read([task_ids](const std::vector<proto::SchedEventRecord>& table) {
    std::vector<proto::SchedEventRecord> out;
    for (const uint32_t id : task_ids) {
      const int32_t i = FindSchedTaskIndex(table, id);
      if (i >= 0) out.push_back(table[static_cast<size_t>(i)]);
    }
    return out;
  });
}

}  // namespace

// Works through all the tasks even when one fails. With three ids, one missing from the table and
// one whose send fails, the result is one sent and one failed. Without a connection both counts
// stay zero and nothing is logged.
SchedOrderCount RunSchedTasks(ConsoleContext& ctx, ServerRequests& requests, std::span<const uint32_t> task_ids) {
  SchedOrderCount count;
  if (!ctx.connected()) return count;
  // The ids are looked up a second time, now in the copies, to add the run-now flags in the same
  // order.
  for (const auto& record : SchedRunRecords(TableCopies(ctx, task_ids), task_ids)) {
    const bool ok = requests.SendSchedRunNow(record) == 1;
    LogTexts(ctx, ok ? kTextRunScheduledTask : kTextFailedRunScheduledTask, record.name, record.description);
    ++(ok ? count.sent : count.failed);
  }
  return count;
}

SchedOrderCount DeleteSchedTasks(ConsoleContext& ctx, ServerRequests& requests,
                                 std::span<const uint32_t> task_ids) {
  SchedOrderCount count;
  if (!ctx.connected()) return count;
  for (const auto& record : TableCopies(ctx, task_ids)) {
    // Only the id is sent; the copied record supplies the names for the log. The console's table
    // is not changed here.
    const bool ok = requests.SendSchedDelete(record.task_id) == 1;
    LogTexts(ctx, ok ? kTextDeletedScheduledTask : kTextFailedDeleteScheduledTask, record.name, record.description);
    ++(ok ? count.sent : count.failed);
  }
  return count;
}

// Returns false when offline, when the id is unknown or when the send fails, and logs none of
// these. Success means the request was sent; the table still holds the old name at that point.
bool RenameSchedTask(ConsoleContext& ctx, ServerRequests& requests, uint32_t task_id, const std::string& new_name) {
  if (!ctx.connected()) return false;
  // A list of one id, so that the shared lookup and its locking can be used.
  const uint32_t ids[] = {task_id};
  const auto copies = TableCopies(ctx, ids);
  if (copies.empty()) return false;
  const proto::SchedEventRecord renamed = RenamedSchedRecord(copies[0], new_name);
  if (requests.SendSchedRename(renamed) != 1) return false;
  LogTexts(ctx, kTextRenamedScheduledTask, copies[0].name, copies[0].description, renamed.name, renamed.description);
  return true;
}

bool SendSchedProperties(ConsoleContext& ctx, ConsoleUi& ui, ServerRequests& requests, const proto::SchedEventRecord& before,
                         const proto::SchedEventRecord& after) {
  // When offline nothing is sent, but the failure is still logged and shown like a failed send.
  if (!ctx.connected() || requests.SendSchedProperties(after) != 1) {
    LogTexts(ctx, kTextFailedChangePropertiesScheduledTask, before.name, {});
    ui.show_box(LoadResCString(kTextFailedChangeRequestedTaskProperties), LoadResCString2(kTextConsoleCaption),
                BoxIcon::kError);
    return false;
  }
  // A changed name gets the text with both names, so the log ties the old name to the new one.
  if (after.name != before.name) {
    LogTexts(ctx, kTextChangedPropertiesScheduledTaskNew, before.name, after.name);
  } else {
    LogTexts(ctx, kTextChangedPropertiesScheduledTask, before.name, {});
  }
  return true;
}

}  // namespace vr::console
