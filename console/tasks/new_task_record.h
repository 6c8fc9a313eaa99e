// The new task's schedule as the wizard's schedule page collects it, and what
// is made of it: the 308-byte event head sent with 9010, the summary page's
// texts, the server-clock warning and the console's log line for the task.
//
// No widgets: the pages read their controls into a ScheduleInput and show what
// these functions return.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ini/ini_tree.h"
#include "common/proto/task_records.h"

namespace vr::console {

// Flags of the event head: a scheduled task, a task that runs at once.
inline constexpr uint32_t kSchedFlagsScheduled = 0xC01;
inline constexpr uint32_t kSchedFlagsImmediate = 0xC10;
// The repetitions of the schedule list, in its order (kind = position + 1).
inline constexpr int kRepetitionCount = 9;
// Longest description the page takes (characters).
inline constexpr int kDescriptionMaxChars = 130;
// Longest task name the page takes (characters; the record keeps at most 15 bytes).
inline constexpr int kTaskNameMaxChars = 15;

// A date or a time of a picker; `valid` false when the picker holds none.
struct PickedDate {
  bool valid = false;
  uint32_t day = 0, month = 0, year = 0;
};
struct PickedTime {
  bool valid = false;
  uint32_t hour = 0, minute = 0, second = 0;
};

struct ScheduleInput {
  bool scheduled = false;  // "Scheduled for later"; false: "Immediately"
  int repetition = 0;      // position in the repetition list (0 "One time only")
  bool run_when_online = false;  // box 1218
  std::string name;         // as typed
  std::string description;  // as typed (lines end in CR LF or LF)
  PickedDate date;
  PickedTime time;
};

// The list texts of the repetitions (395-404), in list order.
std::vector<std::string> RepetitionTexts();

// Text 405 when the page may not be left: a scheduled task without a name.
// Empty when the input is fine.
std::string ScheduleInputError(const ScheduleInput& input);

// The schedule kind: 0 immediate, else the repetition position + 1.
uint32_t ScheduleKind(const ScheduleInput& input);

// The event head for 9010 (task id 0, run counter 0): dates and times of the
// pickers (0xFFFFFFFF for each field of a picker without a value), kind plus
// 0x20 for box 1218, flags 0xC01 / 0xC10, the name as typed (an immediate task
// without one is "Unknown", text 406) cut to 15 bytes on a character boundary,
// the description with each CR LF (and a lone LF) as two blanks, cut to 255
// bytes likewise.
proto::SchedEventRecord BuildScheduleRecord(const ScheduleInput& input);

// The summary page's "task will run" text of a kind (357-372; the 0x20 bit is
// not part of it).
std::string RunSummaryText(uint32_t kind);
// The summary's start date " %A, %B %d, %Y" and its time (text 371), from the record.
std::string SummaryDateText(const proto::SchedEventRecord& record);
std::string SummaryTimeText(const proto::SchedEventRecord& record);

// The clock warning (text 391 with the difference as text 390) when the
// server's time is more than 10 seconds ahead of the local one; nothing when
// it is not, or when the server gave no time (0).
std::optional<std::string> ClockWarningText(uint32_t server_time, uint32_t local_time);

// The console's log line for a new task (376-378, 385, 63256, 63257): its
// name and text, whether and when it runs, and, when `task_file` is given, the
// template's [Script] Name and the targets: the computer names of its
// [Destination] ids, then for each of its [Target_Groups] ids (both "%04d" keys
// from "0000" up to the first missing one) "group NAME (CLIENT, ...)" with the
// clients the group holds now; each name cut to 64 characters. `name_of` gives
// the name of a machine id (text 787 when unknown), `group_of` the name of a
// group id (text 787 when unknown) and its clients' names.
struct TargetGroupNames {
  std::string name;
  std::vector<std::string> clients;
};
template <typename NameOf, typename GroupOf>
std::string NewTaskLogLine(const proto::SchedEventRecord& record, const IniTreeDb* task_file, NameOf&& name_of,
                           GroupOf&& group_of);
// The machine ids of [Destination], "0000" upward until a key is missing.
std::vector<uint32_t> DestinationIds(const IniTreeDb& task_file);
// The group ids of [Target_Groups], the same way.
std::vector<uint32_t> TargetGroupIds(const IniTreeDb& task_file);
// The start of the log line (name, text, schedule), without the template part.
std::string NewTaskLogHead(const proto::SchedEventRecord& record);
// The template part of the log line from the [Script] Name and the targets.
std::string NewTaskLogTail(const IniTreeDb& task_file, const std::vector<std::string>& client_names,
                           const std::vector<TargetGroupNames>& groups = {});

template <typename NameOf, typename GroupOf>
std::string NewTaskLogLine(const proto::SchedEventRecord& record, const IniTreeDb* task_file, NameOf&& name_of,
                           GroupOf&& group_of) {
  std::string line = NewTaskLogHead(record);
  if (task_file == nullptr) return line;
  std::vector<std::string> names;
  for (uint32_t id : DestinationIds(*task_file)) names.push_back(name_of(id));
  std::vector<TargetGroupNames> groups;
  for (uint32_t id : TargetGroupIds(*task_file)) groups.push_back(group_of(id));
  return line + NewTaskLogTail(*task_file, names, groups);
}

}  // namespace vr::console
