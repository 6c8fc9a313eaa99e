// The scheduled-task list of the Scheduled Tasks page, without widgets: the
// table read from the server's scheduler.dat, the rows it lists, their four
// columns and order, the live changes of the server's notices, the page's
// commands and the records its orders carry.
//
// Every record of the file is kept in the console's table, in file order; a
// row is listed only for a record whose flags hold all bits of 0xC01.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>


#include "common/proto/task_records.h"
#include "console/shell/core/console_context.h"
#include "console/tasks/task_table_model.h"

namespace vr::console {

inline constexpr uint32_t kSchedRunNowFlags = 0xC10;

enum SchedTaskColumn : int { kSchedColName = 0, kSchedColDescription, kSchedColNextRun, kSchedColRepeat, kSchedColumnCount };

// The text id of a schedule kind (bit 0x20 ignored): 621 to 629 for kinds 1
// to 9, 0 for another kind.
[[nodiscard]] uint32_t SchedKindTextId(uint32_t kind);
// "1 scheduled task." (630) or "%d scheduled tasks." (631).
[[nodiscard]] std::string SchedTasksStatusText(int32_t listed);

// One listed row.
struct SchedTaskRow {
  uint32_t task_id = 0;
  uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string name, description, next_run, repeat;
};
[[nodiscard]] SchedTaskRow MakeSchedTaskRow(const proto::SchedEventRecord& record);
// The rows of the listed records of a table, in table order.
[[nodiscard]] std::vector<SchedTaskRow> SchedTaskRows(std::span<const proto::SchedEventRecord> table);

// Reads a fetched scheduler.dat into ctx.sched_tasks (the whole table
// replaced in one update; a short last record is dropped) and gives the
// listed rows.
[[nodiscard]] std::vector<SchedTaskRow> LoadSchedTasksTable(ConsoleContext& ctx, std::span<const uint8_t> file);

// Two rows by a column: name and description by CompareListTexts, the next
// run by date and then time of day, the repetition by its text. -1, 0, 1.
[[nodiscard]] int CompareSchedTaskRows(const SchedTaskRow& a, const SchedTaskRow& b, int column);
[[nodiscard]] std::string SchedTaskCellText(const SchedTaskRow& row, int column);

// The list's columns and order for the shared task table model.
struct SchedTaskTraits {
  using Row = SchedTaskRow;
  static constexpr int kColumnCount = kSchedColumnCount;
  static uint32_t HeaderTextId(int column);
  static std::string CellText(const SchedTaskRow& row, int column) { return SchedTaskCellText(row, column); }
  static bool Sortable(int) { return true; }
  static bool ComparesTexts(int column) { return column != kSchedColNextRun; }
  static int Compare(const SchedTaskRow& a, const SchedTaskRow& b, int column) {
    return CompareSchedTaskRows(a, b, column);
  }
  // The row's task id (the list's item data).
  static QVariant UserData(const SchedTaskRow& row) { return QVariant::fromValue(row.task_id); }
};

class SchedTaskListModel : public TaskTableModel<SchedTaskTraits> {
  Q_OBJECT

 public:
  explicit SchedTaskListModel(QObject* parent = nullptr);

  // The row of that task leaves the list; false when none was listed.
  bool RemoveTask(uint32_t task_id);
  // The row of `old_task_id` takes the record (its new id and next run);
  // false when none was listed.
  bool UpdateTask(uint32_t old_task_id, const proto::SchedEventRecord& record);
  [[nodiscard]] int FindRow(uint32_t task_id) const;
};

// ---- Commands ----

// The list's commands, and the frame's own ids of them (159 to 164).
inline constexpr int kCmdNewSchedTask = 213, kCmdRunSchedTasks = 208, kCmdDeleteSchedTasks = 209,
                     kCmdRenameSchedTask = 210, kCmdSchedTaskProperties = 211, kCmdRefreshSchedTasks = 212;
// The list command of a command id (the frame's ids mapped); 0 for others.
[[nodiscard]] int SchedTaskPageCommand(int command);
// The status-bar hint of a command (634 to 639); 0 for others.
[[nodiscard]] uint32_t SchedTaskCommandHint(int command);
// The page's state for its commands (kSchedState* of pane_commands.h) with
// `selected` rows selected.
[[nodiscard]] int SchedTaskCommandBits(int selected);
// Whether a command (the page's id or the frame's) acts with `selected` rows
// selected: the one rule of the frame's menu, its toolbar, the page's popup
// and its buttons (PaneCommandEnabled, pane 5). New and Refresh always; Run
// and Delete with a selection; Rename and Properties with exactly one
// selected row.
[[nodiscard]] bool SchedTaskCommandEnabled(int command, int selected);

// The "Scheduled Tasks" popup in order.
[[nodiscard]] std::span<const TaskMenuItem> SchedTaskMenu();

// The records that Run sends (9060) for the selected task ids, in order: a
// copy of each found record with 0xC10 added to its flags; ids not in the
// table are skipped.
[[nodiscard]] std::vector<proto::SchedEventRecord> SchedRunRecords(std::span<const proto::SchedEventRecord> table,
                                                                   std::span<const uint32_t> task_ids);
// The record with a new name, cut to the 15 characters its field holds.
[[nodiscard]] proto::SchedEventRecord RenamedSchedRecord(const proto::SchedEventRecord& record,
                                                         const std::string& new_name);

}  // namespace vr::console
