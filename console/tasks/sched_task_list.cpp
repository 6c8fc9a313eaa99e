// The scheduled-task list: rows, columns, order, notices and commands.
#include "console/tasks/sched_task_list.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <tuple>
#include <utility>

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/pane_commands.h"
#include "console/shell/core/task_lookup.h"
#include "console/shell/core/task_notices.h"
#include "console/shell/widgets/list_sort.h"

namespace vr::console {

// Turns scheduler records into list rows and maps the page's commands to ids, hints and enabled
// states. LoadSchedTasksTable keeps the full table in the context and returns rows only for listed
// records; the model then shows those rows, and notices change them through RemoveTask and
// UpdateTask. Rows are copies, so changing one leaves the table alone. The task id links the two,
// because a row's position need not match its record's index.
uint32_t SchedKindTextId(uint32_t kind) {
  // Kind 0x23 becomes 3 without the bit and gives 621 + 2 = 623. Kind 0 must fail the range check,
  // as k - 1 would wrap around.
  const uint32_t k = kind & ~proto::kSchedKindWaitForClient;
  return k >= 1 && k <= 9 ? kTextRunOneTimeOnly + (k - 1) : 0;  // the nine kinds in a row
}

std::string SchedTasksStatusText(int32_t listed) {
  // One task has its own text; zero takes the counted form like any larger number.
  if (listed == 1) return LoadResCString(kTextOneScheduledTask);
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, LoadResText(kTextSchedScheduledTasks),
                static_cast<int>(listed));  // "%d scheduled tasks."
  return buffer;
}

SchedTaskRow MakeSchedTaskRow(const proto::SchedEventRecord& r) {
  SchedTaskRow row;
  row.task_id = r.task_id;
  row.year = r.year;
  row.month = r.month;
  row.day = r.day;
  row.hour = r.hour;
  row.minute = r.minute;
  row.second = r.second;
  row.name = r.name;
  row.description = r.description;
  // The text is for display, while the separate date fields above are kept for sorting.
  row.next_run = next_run_text(r);
  const uint32_t kind_text = SchedKindTextId(r.kind);
  // A kind without a text leaves the repeat cell empty, but the task is still listed.
  if (kind_text != 0) row.repeat = LoadResCString(kind_text);
  return row;
}

std::vector<SchedTaskRow> SchedTaskRows(std::span<const proto::SchedEventRecord> table) {
  std::vector<SchedTaskRow> rows;
  for (const auto& r : table) {
    if (SchedTaskListed(r)) rows.push_back(MakeSchedTaskRow(r));
  }
  return rows;
}

std::vector<SchedTaskRow> LoadSchedTasksTable(ConsoleContext& ctx, std::span<const uint8_t> file) {
  size_t trailing = 0;
  std::vector<proto::SchedEventRecord> table = proto::decode_sched_file(file, &trailing);
  // The rows must be built before the swap, because afterwards this local vector holds the old
  // table.
  std::vector<SchedTaskRow> listed = SchedTaskRows(table);
  // Swapping keeps the update short: decoding is already done, and the old records are freed when
  // this function returns, not inside the update.
  ctx.sched_tasks.update([&table](std::vector<proto::SchedEventRecord>& current) { current.swap(table); });
  return listed;
}

int CompareSchedTaskRows(const SchedTaskRow& a, const SchedTaskRow& b, int column) {
  switch (column) {
    case kSchedColName: return CompareListTexts(a.name, b.name);
    case kSchedColDescription: return CompareListTexts(a.description, b.description);
    case kSchedColNextRun: {
      // Compared as numbers from the year down to the second, so 9:05 comes before 10:00 on the
      // same day, whatever the displayed text looks like.
      const auto ka = std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second);
      const auto kb = std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
      return ka < kb ? -1 : (kb < ka ? 1 : 0);
    }
    case kSchedColRepeat: return CompareListTexts(a.repeat, b.repeat);
    default: return 0;
  }
}

std::string SchedTaskCellText(const SchedTaskRow& row, int column) {
  switch (column) {
    case kSchedColName: return row.name;
    case kSchedColDescription: return row.description;
    case kSchedColNextRun: return row.next_run;
    case kSchedColRepeat: return row.repeat;
    default: return {};
  }
}

// ---- SchedTaskListModel ----

uint32_t SchedTaskTraits::HeaderTextId(int column) {
  // The order must follow SchedTaskColumn, as the column is the index; it must be 0 to 3.
  static constexpr std::array<uint32_t, kSchedColumnCount> kHeaders = {kTextActiveTaskName, kTextActiveTaskDescription,
                                                                       kTextRunNextTime, kTextRepeat};
  return kHeaders[static_cast<size_t>(column)];
}

SchedTaskListModel::SchedTaskListModel(QObject* parent) : TaskTableModel<SchedTaskTraits>(parent) {}

// Scans from the top and returns the first match. The result holds only until rows are removed or
// reordered.
int SchedTaskListModel::FindRow(uint32_t task_id) const {
  const auto& rows = Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].task_id == task_id) return static_cast<int>(i);
  }
  return -1;
}

bool SchedTaskListModel::RemoveTask(uint32_t task_id) {
  const int row = FindRow(task_id);
  if (row < 0) return false;
  RemoveRowAt(row);
  return true;
}

// The row is found by its old id because the record may carry a new one; later lookups must use
// the new id.
bool SchedTaskListModel::UpdateTask(uint32_t old_task_id, const proto::SchedEventRecord& record) {
  const int row = FindRow(old_task_id);
  if (row < 0) return false;
  SchedTaskRow& r = MutableRow(row);
  const SchedTaskRow fresh = MakeSchedTaskRow(record);
  // The notice moves the next run: the row keeps its name and description.
  r.task_id = fresh.task_id;
  r.year = fresh.year;
  r.month = fresh.month;
  r.day = fresh.day;
  r.hour = fresh.hour;
  r.minute = fresh.minute;
  r.second = fresh.second;
  r.next_run = fresh.next_run;
  // Only the next-run cell is announced, as the id is not shown in a column. Nothing here sorts
  // the list again.
  emit dataChanged(index(row, kSchedColNextRun), index(row, kSchedColNextRun));
  return true;
}

// ---- Commands ----

int SchedTaskPageCommand(int command) {
  switch (command) {
    case 160: return kCmdNewSchedTask;
    case 161: return kCmdRunSchedTasks;
    case 162: return kCmdDeleteSchedTasks;
    case 163: return kCmdRenameSchedTask;
    case 164: return kCmdSchedTaskProperties;
    case 159: return kCmdRefreshSchedTasks;
    default: break;
  }
  // The page's own ids run without a gap from 208 to 213, so a range check is enough: 162 maps to
  // 209, 209 stays and 207 gives 0.
  return command >= kCmdRunSchedTasks && command <= kCmdNewSchedTask ? command : 0;
}

uint32_t SchedTaskCommandHint(int command) {
  // Mapped first, so 162 and 209 share the hint 635.
  switch (SchedTaskPageCommand(command)) {
    case kCmdNewSchedTask: return 634;
    case kCmdRunSchedTasks: return 636;
    case kCmdDeleteSchedTasks: return 635;
    case kCmdRenameSchedTask: return 637;
    case kCmdSchedTaskProperties: return 638;
    case kCmdRefreshSchedTasks: return 639;
    default: return 0;
  }
}

int SchedTaskCommandBits(int selected) {
  if (selected <= 0) return 0;
  // One selected row sets both bits, three rows only the selection bit.
  return kSchedStateSelection | (selected == 1 ? kSchedStateOneSelected : 0);
}

bool SchedTaskCommandEnabled(int command, int selected) {
  // A command for which the pane rule has no answer counts as disabled.
  return PaneCommandEnabled(5, SchedTaskCommandBits(selected), command).value_or(false);
}

std::span<const TaskMenuItem> SchedTaskMenu() {
  // Static storage keeps the returned span valid after the call. Entries with id 0 and no text
  // divide the groups.
  static constexpr TaskMenuItem kMenu[] = {
      {kCmdNewSchedTask, "&New Scheduled Task..."},
      {0, nullptr},
      {kCmdRunSchedTasks, "&Run Task(s)"},
      {kCmdDeleteSchedTasks, "&Delete Task(s)"},
      {kCmdRenameSchedTask, "Rename Task"},
      {0, nullptr},
      {kCmdSchedTaskProperties, "&Properties"},
      {0, nullptr},
      {kCmdRefreshSchedTasks, "Refresh\tF5"},
  };
  return kMenu;
}

std::vector<proto::SchedEventRecord> SchedRunRecords(std::span<const proto::SchedEventRecord> table,
                                                     std::span<const uint32_t> task_ids) {
  std::vector<proto::SchedEventRecord> out;
  for (const uint32_t id : task_ids) {
    const int32_t i = FindSchedTaskIndex(table, id);
    if (i < 0) continue;
    proto::SchedEventRecord r = table[static_cast<size_t>(i)];
    // Changes the copy only. A listed record with flags 0xC01 goes out with 0xC11, and the table
    // keeps 0xC01.
    r.flags |= kSchedRunNowFlags;
    out.push_back(std::move(r));
  }
  return out;
}

proto::SchedEventRecord RenamedSchedRecord(const proto::SchedEventRecord& record, const std::string& new_name) {
  proto::SchedEventRecord r = record;
  // A name of 20 characters keeps its first 15; shorter ones, even an empty one, pass unchanged.
  r.name = new_name.substr(0, proto::SchedEventRecord::kNameSize - 1);
  return r;
}

}  // namespace vr::console
