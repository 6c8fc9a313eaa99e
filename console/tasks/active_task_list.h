// The running-task list of the Active Tasks page, without widgets: one row per
// task and machine from the server's activetasks.dat, its ten columns, the
// state texts and counters, the order of a sorted column, the live changes
// the server's notices bring, and the state of the page's commands.
//
// State tests: the state word is tested against seven masks in a fixed order
// (0xC08 running, 0xC20 finished, 0xD00 finished with errors, 0xC02 starting,
// 0xE00 waiting for the client, 0xC04 trying to start, 0xC40 failed); a test
// succeeds when all bits of its mask are set and the last success gives the
// text. A row counts as running, finished (0xC20 or 0xD00) and failed by the
// same tests, each at most once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>


#include "common/proto/task_records.h"
#include "console/shell/core/pane_commands.h"
#include "console/tasks/task_detail_rows.h"
#include "console/tasks/task_table_model.h"

namespace vr::console {

enum ActiveTaskColumn : int {
  kTaskColIndex = 0,
  kTaskColId,
  kTaskColName,
  kTaskColDescription,
  kTaskColClient,
  kTaskColAddress,
  kTaskColStatus,
  kTaskColProgress,
  kTaskColStart,
  kTaskColEnd,
  kTaskColumnCount
};

// The text id of a state word by the seven tests; 0 when none succeeds.
[[nodiscard]] uint32_t ActiveTaskStateTextId(uint32_t state);
[[nodiscard]] bool TaskStateRunning(uint32_t state);
[[nodiscard]] bool TaskStateFinished(uint32_t state);  // finished, or finished with errors
[[nodiscard]] bool TaskStateFailed(uint32_t state);

struct ActiveTaskCounts {
  int32_t listed = 0, running = 0, finished = 0, failed = 0;
  bool operator==(const ActiveTaskCounts&) const = default;
};
// Adds (sign 1) or removes (sign -1) a row of that state, listed included.
void CountTaskState(ActiveTaskCounts& counts, uint32_t state, int sign);
// "%d tasks (%d running, %d finished, %d failed)." of text `text_id` (451,
// 466 or 589) with the listed, running, finished and failed counters.
[[nodiscard]] std::string ActiveTasksStatusText(uint32_t text_id, const ActiveTaskCounts& counts);

// A local date and time text ("%c"); empty for a time that cannot be shown.
[[nodiscard]] std::string TaskTimeText(uint32_t seconds);

// One row of the list.
struct ActiveTaskRow {
  int32_t slot = 0;  // position in the console's table + 1 ("Index")
  uint32_t task_id = 0, machine_id = 0, ipv4 = 0;
  uint32_t state = 0;
  uint32_t start_time = 0, end_time = 0;
  std::string name, description, client, address, progress;
};

// The rows of the records of the console's table, in table order (slots from 1).
[[nodiscard]] std::vector<ActiveTaskRow> ActiveTaskRows(std::span<const proto::ActiveTaskRecord> table,
                                                        const ClientIdTable& clients);
// The records of an activetasks.dat that the page lists: every whole record
// (up to the header's count) whose mark is not the deleted mark. False when
// the file has no header.
[[nodiscard]] bool ReadActiveTasksFile(std::span<const uint8_t> file, proto::ActiveTasksHeader* header,
                                       std::vector<proto::ActiveTaskRecord>* table);

// Compares two rows by a column as the list sorts it: the index, the state
// and the texts by CompareListTexts (numbers, then dates, then other text),
// the times by time (a task not ended yet after every ended one). -1, 0, 1.
[[nodiscard]] int CompareActiveTaskRows(const ActiveTaskRow& a, const ActiveTaskRow& b, int column);
// A cell's text as the list shows it.
[[nodiscard]] std::string ActiveTaskCellText(const ActiveTaskRow& row, int column);

// The list's columns and order for the shared task table model.
struct ActiveTaskTraits {
  using Row = ActiveTaskRow;
  static constexpr int kColumnCount = kTaskColumnCount;
  static uint32_t HeaderTextId(int column);
  static std::string CellText(const ActiveTaskRow& row, int column) { return ActiveTaskCellText(row, column); }
  static bool Sortable(int column) { return column != kTaskColProgress; }
  static bool ComparesTexts(int column) {
    return column != kTaskColIndex && column != kTaskColStart && column != kTaskColEnd;
  }
  static int Compare(const ActiveTaskRow& a, const ActiveTaskRow& b, int column) {
    return CompareActiveTaskRows(a, b, column);
  }
  static QVariant UserData(const ActiveTaskRow&) { return {}; }
};

// The rows with their counters and an index by task and machine. A click on
// "Progress" sorts nothing.
class ActiveTaskListModel : public TaskTableModel<ActiveTaskTraits> {
  Q_OBJECT

 public:
  explicit ActiveTaskListModel(QObject* parent = nullptr);

  // The rows of that task on that machine take the state (and the end time
  // unless 0); their progress text is emptied. False when no row matched.
  bool ApplyState(uint32_t task_id, uint32_t machine_id, uint32_t state, uint32_t end_time);
  // The progress text of the rows of that task on that machine.
  bool ApplyProgress(uint32_t task_id, uint32_t machine_id, const std::string& text);

  // The counters of the rows (computed again at each load).
  [[nodiscard]] const ActiveTaskCounts& Counts() const { return m_counts; }
  // The first row of that task on that machine; -1 when none.
  [[nodiscard]] int FindRow(uint32_t task_id, uint32_t machine_id) const;

 protected:
  void RowsSet() override;
  void RowsMoved() override;

 private:
  static uint64_t Key(uint32_t task_id, uint32_t machine_id) { return (uint64_t{task_id} << 32) | machine_id; }

  std::unordered_map<uint64_t, std::vector<int>> m_index;  // rows by task and machine
  ActiveTaskCounts m_counts;
};

// ---- Commands ----

// The page's commands (the list's popup menu), and the frame's own ids of them.
inline constexpr int kCmdStopTask = 201, kCmdStopAllTasks = 202, kCmdRunTaskAgain = 33014,
                     kCmdQueryRunningTasks = 359, kCmdDeleteSelectedTasks = 205,
                     kCmdDeleteRunningTasks = 203, kCmdDeleteFinishedTasks = 204, kCmdDeleteFailedTasks = 265,
                     kCmdTaskProperties = 207, kCmdRefreshTasks = 206;
// The page command of a command id: the page's own ids as they are, the
// frame's Tasks menu (152 to 158) mapped to them; 0 for others.
[[nodiscard]] int ActiveTaskPageCommand(int command);
// The status-bar hint of a command (the page's and the frame's ids); 0 none.
[[nodiscard]] uint32_t ActiveTaskCommandHint(int command);

// The selection the commands look at: how many rows are selected and the
// state of the first selected row's task (found: its record is in the table).
struct ActiveTaskSelection {
  int count = 0;
  bool found = false;
  uint32_t state = 0;
};
// The page's state for its commands (kTaskState* of pane_commands.h): 4 and
// 8 with running rows, 16 with finished ones, 32 with failed ones; with a
// selection 0x80 and 1 (the first selected task runs) or 2 (it does not),
// 0x100 when exactly one row is selected, 0x200 when the first selected task
// finished or failed.
[[nodiscard]] int ActiveTaskCommandBits(const ActiveTaskCounts& counts, const ActiveTaskSelection& selection);
// Run Task Again: exactly one row selected, its task failed or finished.
[[nodiscard]] bool ActiveTaskRunAgainAllowed(const ActiveTaskSelection& selection);
// Whether a command (the page's id or the frame's) acts: the one rule of the
// frame's menu, its toolbar and the page's popup (PaneCommandEnabled, pane 4).
[[nodiscard]] bool ActiveTaskCommandEnabled(int command, const ActiveTaskCounts& counts,
                                            const ActiveTaskSelection& selection);

// The "Active Tasks" popup in order.
[[nodiscard]] std::span<const TaskMenuItem> ActiveTaskMenu();

// Writes the list of Delete Selected Task(s) to `path` (replacing it):
// [Tasks2Del] "Task%08X" (n) = "%08x-%08x" (task id, machine id) for each
// pair in order. False when it cannot be written.
[[nodiscard]] bool WriteTasksToDelete(const std::string& path, std::span<const proto::TaskPair> pairs);

}  // namespace vr::console
