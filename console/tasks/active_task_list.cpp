// The running-task list of the Active Tasks page (see active_task_list.h).
#include "console/tasks/active_task_list.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/ini/ini_tree.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/task_notices.h"
#include "console/shell/widgets/list_sort.h"

namespace vr::console {

namespace {

// Turns the records of a task table into list rows and gives those rows their texts, sort order,
// counters and command states. ReadActiveTasksFile drops the deleted records, ActiveTaskRows makes
// rows of the rest, and the model counts them in RowsSet and indexes their positions in RowsMoved.
// From then on ApplyState and ApplyProgress find rows through that index and change them in place.
// The cell text, the counters and the command bits read a state word through the same mask tests,
// so a changed mask shifts them together.
struct StateTest {
  uint32_t mask;
  uint32_t text_id;
};
// In the order they are applied; the last success wins.
constexpr StateTest kStateTests[] = {{0xC08, kTextActiveRunning},
                                     {0xC20, kTextActiveFinished},
                                     {0xD00, kTextActiveFinishedErrors},
                                     {0xC02, kTextActiveStarting},
                                     {0xE00, kTextActiveWaitingClientGetOnline},
                                     {0xC04, kTextTryingStart},
                                     {0xC40, kTextActiveFailed}};

// The masks share the bits 0xC00, so a test for a nonzero result would match nearly everything:
// 0xC08 & 0xC20 is 0xC00, which is not 0xC20, and the test rightly fails.
bool Has(uint32_t state, uint32_t mask) { return (state & mask) == mask; }

// Indexed by ActiveTaskColumn, so both orders must agree; a column added to the enum without a
// title here would get the id 0.
constexpr uint32_t kColumnTitles[kTaskColumnCount] = {
    kTextIndex,           kTextTaskId,        kTextActiveTaskName, kTextActiveTaskDescription, kTextClientName,
    kTextActiveIpAddress, kTextCurrentStatus, kTextActiveProgress, kTextActiveStartTime,       kTextEndTime};

}  // namespace

uint32_t ActiveTaskStateTextId(uint32_t state) {
  uint32_t id = 0;
  for (const StateTest& t : kStateTests) {
    // No break here, since a later match has to replace an earlier one: 0xC28 passes 0xC08 and
    // then 0xC20, and shows the finished text.
    if (Has(state, t.mask)) id = t.text_id;
  }
  return id;
}

bool TaskStateRunning(uint32_t state) { return Has(state, 0xC08); }
bool TaskStateFinished(uint32_t state) { return Has(state, 0xC20) || Has(state, 0xD00); }
bool TaskStateFailed(uint32_t state) { return Has(state, 0xC40); }

// The three tests are independent, so 0xC28 counts as running and as finished, and the parts need
// not add up to listed. A removal must pass the state the row was added with, or the counters
// drift.
void CountTaskState(ActiveTaskCounts& counts, uint32_t state, int sign) {
  counts.listed += sign;
  if (TaskStateRunning(state)) counts.running += sign;
  if (TaskStateFinished(state)) counts.finished += sign;
  if (TaskStateFailed(state)) counts.failed += sign;
}

std::string ActiveTasksStatusText(uint32_t text_id, const ActiveTaskCounts& c) {
  // The resource text is itself the format, so text_id must name one that takes these four
  // integers. A longer result is cut to 255 bytes.
  char buffer[256];
  // The table's texts 451, 466 and 589 carry four %d.
  std::snprintf(buffer, sizeof buffer, LoadResText(text_id), c.listed, c.running, c.finished, c.failed);  // NOLINT
  return buffer;
}

std::string TaskTimeText(uint32_t seconds) { return local_time_text(seconds); }

std::vector<ActiveTaskRow> ActiveTaskRows(std::span<const proto::ActiveTaskRecord> table,
                                          const ClientIdTable& clients) {
  std::vector<ActiveTaskRow> rows;
  rows.reserve(table.size());
  int32_t slot = 0;
  for (const proto::ActiveTaskRecord& r : table) {
    ActiveTaskRow row;
    // Raised before use, so the first row gets 1. The number is kept in the row and still tells
    // the table position after sorting.
    row.slot = ++slot;
    row.task_id = r.task_id;
    row.machine_id = r.machine_id;
    row.ipv4 = r.ipv4;
    row.state = r.state();
    row.start_time = r.start_time;
    row.end_time = r.end_time;
    row.name = r.event.name;
    row.description = r.event.description;
    // The name is looked up once and kept as text; a client renamed later shows its new name only
    // when the rows are made again.
    row.client = clients.Name(r.machine_id);
    row.address = r.address_text;
    rows.push_back(std::move(row));
  }
  return rows;
}

bool ReadActiveTasksFile(std::span<const uint8_t> file, proto::ActiveTasksHeader* header,
                         std::vector<proto::ActiveTaskRecord>* table) {
  // Decoded into a local vector, so the caller's table keeps its old records when the file cannot
  // be read.
  std::vector<proto::ActiveTaskRecord> records;
  // The last argument is the number of records the file's size could hold at most, whatever count
  // its header gives.
  if (!proto::decode_active_tasks_file(file, header, &records, nullptr, file.size() / proto::ActiveTaskRecord::kSize)) {
    return false;
  }
  table->clear();
  table->reserve(records.size());
  for (proto::ActiveTaskRecord& r : records) {
    if (r.mark != proto::ActiveTaskRecord::kDeletedMark) table->push_back(std::move(r));
  }
  return true;
}

std::string ActiveTaskCellText(const ActiveTaskRow& row, int column) {
  switch (column) {
    case kTaskColIndex: return std::to_string(row.slot);
    case kTaskColId: {
      char buffer[32];
      // The second half is the IPv4 value, not the machine id that rows are found by. Task 0x1A
      // with ipv4 0x0100007F reads "0000001A - 0100007F".
      std::snprintf(buffer, sizeof buffer, "%08X - %08X", row.task_id, row.ipv4);
      return buffer;
    }
    case kTaskColName: return row.name;
    case kTaskColDescription: return row.description;
    case kTaskColClient: return row.client;
    case kTaskColAddress: return row.address;
    case kTaskColStatus: {
      const uint32_t id = ActiveTaskStateTextId(row.state);
      // Id 0 means that no mask matched; the cell then stays blank.
      return id != 0 ? LoadResCString(id) : std::string();
    }
    case kTaskColProgress: return row.progress;
    case kTaskColStart: return TaskTimeText(row.start_time);
    case kTaskColEnd: return row.end_time != 0 ? TaskTimeText(row.end_time) : LoadResCString(kTextActiveUnknown);
    default: return {};
  }
}

int CompareActiveTaskRows(const ActiveTaskRow& a, const ActiveTaskRow& b, int column) {
  // Compares instead of subtracting, because the difference of two unsigned times would wrap
  // around.
  auto three_way = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (column) {
    case kTaskColIndex: return three_way(a.slot, b.slot);
    case kTaskColStart: return three_way(a.start_time, b.start_time);
    case kTaskColEnd: {
      // A task not ended yet sorts after every ended one.
      const uint64_t ea = a.end_time != 0 ? a.end_time : UINT64_MAX;
      const uint64_t eb = b.end_time != 0 ? b.end_time : UINT64_MAX;
      return three_way(ea, eb);
    }
    // All rows are equal here, so progress never decides an order.
    case kTaskColProgress: return 0;
    default: return CompareListTexts(ActiveTaskCellText(a, column), ActiveTaskCellText(b, column));
  }
}

// ---- The model ----

uint32_t ActiveTaskTraits::HeaderTextId(int column) { return kColumnTitles[column]; }

ActiveTaskListModel::ActiveTaskListModel(QObject* parent) : TaskTableModel<ActiveTaskTraits>(parent) {}

void ActiveTaskListModel::RowsSet() {
  // Counted from zero at each load; ApplyState afterwards only adds and removes differences, so
  // this start has to be right.
  m_counts = {};
  for (const ActiveTaskRow& r : Rows()) CountTaskState(m_counts, r.state, 1);
}

void ActiveTaskListModel::RowsMoved() {
  // The index holds row positions, which a sort makes stale, so it is rebuilt whole.
  m_index.clear();
  const auto& rows = Rows();
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    // One task and machine pair may have several rows. Positions are added in rising order, so
    // FindRow's front() is the topmost.
    m_index[Key(rows[static_cast<size_t>(i)].task_id, rows[static_cast<size_t>(i)].machine_id)].push_back(i);
  }
}

int ActiveTaskListModel::FindRow(uint32_t task_id, uint32_t machine_id) const {
  const auto it = m_index.find(Key(task_id, machine_id));
  return it == m_index.end() || it->second.empty() ? -1 : it->second.front();
}

bool ActiveTaskListModel::ApplyState(uint32_t task_id, uint32_t machine_id, uint32_t state, uint32_t end_time) {
  const auto it = m_index.find(Key(task_id, machine_id));
  if (it == m_index.end()) return false;
  // The loop walks an index entry that RowsMoved would clear, so a slot on dataChanged must not
  // load or sort the rows directly.
  for (int i : it->second) {
    ActiveTaskRow& row = MutableRow(i);
    // The old state has to leave the counters before it is overwritten. From 0xC08 to 0xC20
    // running drops by one, finished rises by one and listed ends unchanged.
    CountTaskState(m_counts, row.state, -1);
    row.state = state;
    CountTaskState(m_counts, row.state, 1);
    if (end_time != 0) row.end_time = end_time;
    row.progress.clear();
    // One signal spans status, progress, start and end. The rows are not sorted again here, so a
    // row keeps its place even in a list sorted by status.
    emit dataChanged(index(i, kTaskColStatus), index(i, kTaskColEnd));
  }
  return true;
}

bool ActiveTaskListModel::ApplyProgress(uint32_t task_id, uint32_t machine_id, const std::string& text) {
  const auto it = m_index.find(Key(task_id, machine_id));
  if (it == m_index.end()) return false;
  for (int i : it->second) {
    MutableRow(i).progress = text;
    emit dataChanged(index(i, kTaskColProgress), index(i, kTaskColProgress));
  }
  return true;
}

// ---- Commands ----

int ActiveTaskPageCommand(int command) {
  switch (command) {
    case kCmdStopTask:
    case kCmdStopAllTasks:
    case kCmdRunTaskAgain:
    case kCmdQueryRunningTasks:
    case kCmdDeleteSelectedTasks:
    case kCmdDeleteRunningTasks:
    case kCmdDeleteFinishedTasks:
    case kCmdDeleteFailedTasks:
    case kCmdTaskProperties:
    case kCmdRefreshTasks: return command;
    // The two sets of ids run in different orders (152 gives 206, 153 gives 201, 158 gives 207),
    // so they are mapped one by one and not by an offset.
    case 152: return kCmdRefreshTasks;
    case 153: return kCmdStopTask;
    case 154: return kCmdStopAllTasks;
    case 155: return kCmdDeleteSelectedTasks;
    case 156: return kCmdDeleteRunningTasks;
    case 157: return kCmdDeleteFinishedTasks;
    case 158: return kCmdTaskProperties;
    default: return 0;
  }
}

uint32_t ActiveTaskCommandHint(int command) {
  // First brings the id to a page command, so the hints are listed once: 614 and 153 both become
  // 201 and give hint 356. An unknown id becomes 0 and gets no hint.
  switch (command) {
    case 614: command = kCmdStopTask; break;
    case 615: command = kCmdStopAllTasks; break;
    case 613: command = kCmdDeleteRunningTasks; break;
    case 612: command = kCmdDeleteFinishedTasks; break;
    case 610: command = kCmdDeleteSelectedTasks; break;
    case 603: command = kCmdTaskProperties; break;
    default: command = ActiveTaskPageCommand(command); break;
  }
  switch (command) {
    case kCmdStopTask: return 356;
    case kCmdStopAllTasks: return 452;
    case kCmdRunTaskAgain: return 913;
    case kCmdQueryRunningTasks: return 912;
    case kCmdDeleteSelectedTasks: return 549;
    case kCmdDeleteRunningTasks: return 550;
    case kCmdDeleteFinishedTasks: return 551;
    case kCmdDeleteFailedTasks: return 552;
    case kCmdTaskProperties: return 554;
    case kCmdRefreshTasks: return 588;
    default: return 0;
  }
}

int ActiveTaskCommandBits(const ActiveTaskCounts& counts, const ActiveTaskSelection& selection) {
  int bits = 0;
  if (counts.running > 0) bits |= kTaskStateRunning;
  if (counts.finished > 0) bits |= kTaskStateFinished;
  if (counts.failed > 0) bits |= kTaskStateFailed;
  if (selection.count > 0) {
    bits |= kTaskStateSelection;
    // A selected task whose record was not found counts as not running. One selected row in state
    // 0xC20 with all counters 0 gives 0x80 + 2 + 0x100 + 0x200 = 0x382.
    bits |= selection.found && TaskStateRunning(selection.state) ? kTaskStateSelectedRuns : kTaskStateSelectedIdle;
    if (selection.count == 1) bits |= kTaskStateOneSelected;
    if (selection.found && (TaskStateFailed(selection.state) || TaskStateFinished(selection.state))) {
      bits |= kTaskStateSelectedDone;
    }
  }
  return bits;
}

bool ActiveTaskRunAgainAllowed(const ActiveTaskSelection& selection) {
  // Empty counters leave the bits for running, finished and failed rows clear, so the answer rests
  // on the selection alone.
  return ActiveTaskCommandEnabled(kCmdRunTaskAgain, ActiveTaskCounts{}, selection);
}

bool ActiveTaskCommandEnabled(int command, const ActiveTaskCounts& counts, const ActiveTaskSelection& selection) {
  // A command the pane rules give no answer for counts as disabled.
  return PaneCommandEnabled(4, ActiveTaskCommandBits(counts, selection), command).value_or(false);
}

std::span<const TaskMenuItem> ActiveTaskMenu() {
  // Static, because the returned span points into it. Entries with command 0 and no text divide
  // the groups.
  static constexpr TaskMenuItem kMenu[] = {
      {kCmdStopTask, "&Stop Task"},
      {kCmdStopAllTasks, "Stop &All Tasks"},
      {kCmdRunTaskAgain, "Run Task Again"},
      {kCmdQueryRunningTasks, "Query All Running Tasks"},
      {0, nullptr},
      {kCmdDeleteSelectedTasks, "Delete Selected Task(s)"},
      {kCmdDeleteRunningTasks, "Delete All Running &Tasks"},
      {kCmdDeleteFinishedTasks, "Delete All Finished Tasks"},
      {kCmdDeleteFailedTasks, "Delete All Failed Tasks"},
      {0, nullptr},
      {kCmdTaskProperties, "&Properties"},
      {kCmdRefreshTasks, "&Refresh\tF5"},
  };
  return kMenu;
}

bool WriteTasksToDelete(const std::string& path, std::span<const proto::TaskPair> pairs) {
  auto db = IniTreeDb::FromText(path, "");
  if (!db) return false;
  std::vector<std::pair<std::string, std::string>> keys;
  keys.reserve(pairs.size());
  for (size_t n = 0; n < pairs.size(); ++n) {
    char key[24];
    char value[24];
    // Keys count in upper-case hex from 0, values are lower case: the second pair, task 0x2A on
    // machine 7, becomes Task00000001 = 0000002a-00000007.
    std::snprintf(key, sizeof key, "Task%08X", static_cast<unsigned>(n));
    std::snprintf(value, sizeof value, "%08x-%08x", pairs[n].task_id, pairs[n].machine_id);
    keys.emplace_back(key, value);
  }
  if (db->AddNewKeys("Tasks2Del", keys) != 1) return false;
  // The two calls report success differently: 1 for the added keys, 0 for the save.
  return db->Save() == 0;
}

}  // namespace vr::console
