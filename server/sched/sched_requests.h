// The console's scheduler requests (9010-9070), ready for the request
// dispatcher: each method takes the message's payload, does the work on the
// Scheduler and returns the status to answer the message with and the messages
// to send to the console afterwards, in order.
//
//   9010 create      payload: 308-byte event head, then the console-side path of
//                    the task file (with or without its NUL). The dispatcher
//                    parses it (parse_sched_create), takes a new task id, fetches
//                    the file into "Pending Tasks" as "%08x.tsk" and calls
//                    sched_create_add -> 9010 {u32 task id, u32 result}.
//   9020 delete      u32 task id -> 9020 {u32 result}; the event's task file goes too.
//   9030 rename,
//   9050 properties  312-byte record -> the same id with {u32 result}.
//   9040 enum        sched_export(path) writes the console's copy of the table.
//   9060 run now     312-byte record: a new task id (taken before the table lock,
//                    never inside it), a copy of the event's task file under it,
//                    and a copy of the event with flags 0xC10 that runs at the
//                    next pass and is then deleted; a taken id (21) is retried
//                    once with another new id -> 9060 {u32 result}, then 8179
//                    with no data. A failed copy ends the request with no message.
//   9070 restart     the scheduler thread is stopped, joined and started again
//                    -> 9070 {u32 result}.
// Every request above answers 1; a payload of the wrong length answers -1 and
// sends nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/proto/task_records.h"
#include "server/sched/sched_ports.h"
#include "server/sched/scheduler.h"

namespace vr::sched {

struct ConsoleMessage {
  uint32_t id = 0;
  std::vector<uint8_t> data;
  bool operator==(const ConsoleMessage&) const = default;
};

struct SchedAnswer {
  int32_t status = 1;
  std::vector<ConsoleMessage> to_console;
};

struct SchedCreateRequest {
  proto::SchedEventRecord event;  // task_id 0
  std::string path;               // console-side path of the task file
};

// The longest task-file path a 9010 may carry.
inline constexpr size_t kMaxSchedCreatePath = 2040;

class SchedRequests {
 public:
  SchedRequests(Scheduler& scheduler, TaskIdSource& task_ids, PendingTaskFiles& task_files)
      : scheduler_(scheduler), task_ids_(task_ids), task_files_(task_files) {}

  // 9010: nullopt unless the payload holds the 308-byte head and a path of 1 to
  // kMaxSchedCreatePath bytes without an inner NUL (one trailing NUL allowed).
  static std::optional<SchedCreateRequest> parse_sched_create(std::span<const uint8_t> payload);
  // 9010, after the task file was fetched under `task_id`.
  SchedAnswer sched_create_add(uint32_t task_id, const proto::SchedEventRecord& event);
  SchedAnswer sched_delete(std::span<const uint8_t> payload);                    // 9020
  SchedAnswer sched_modify(uint32_t msg_id, std::span<const uint8_t> payload);   // 9030, 9050
  [[nodiscard]] int sched_export(const std::string& path);                        // 9040
  SchedAnswer sched_run_now(std::span<const uint8_t> payload);                   // 9060
  SchedAnswer sched_restart(TaskLauncher& launcher);                             // 9070

 private:
  Scheduler& scheduler_;
  TaskIdSource& task_ids_;
  PendingTaskFiles& task_files_;
};

}  // namespace vr::sched
