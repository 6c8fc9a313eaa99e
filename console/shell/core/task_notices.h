// The server's task and schedule notices as the console applies them to its
// Active Tasks and Scheduled Tasks pages and tables: 8179 (a task's state),
// 8900 (its progress text), 9090 (a scheduled event fired and left), 9091 (an
// event moved to its next run under a new id), and the scheduler's error codes.
//
// Each runs on a worker while the console is connected, takes its table's named
// mutex in 25 tries of 10 ms and drops the notice when it stays taken. Errors
// inside are caught and logged with the notice's own text.
#pragma once

#include <cstdint>
#include <string>

#include "common/proto/payloads.h"
#include "common/proto/task_records.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"

namespace vr::console {

// A moment as local date and time ("%c"); empty when it cannot be shown.
[[nodiscard]] std::string local_time_text(uint32_t seconds);
// The text id of a task state word (436, 437, 438, 440, 441, 865); 0 for others.
[[nodiscard]] uint32_t task_state_text_id(uint32_t state);
// The "next run" text of an event: text 63184 of "%A, %B %d, %Y" and "%H:%M:%S".
std::string next_run_text(const proto::SchedEventRecord& event);

void TaskStatusThread(ConsoleContext& ctx, ConsoleUi& ui, const proto::TaskStatus& status);
void TaskResultTextThread(ConsoleContext& ctx, ConsoleUi& ui, const proto::TaskPair& pair,
                          const std::string& text);
void SchedTaskDeletedThread(ConsoleContext& ctx, ConsoleUi& ui, uint32_t task_id);
void SchedTaskUpdatedThread(ConsoleContext& ctx, ConsoleUi& ui, const proto::SchedEventMoved& moved);
// A box for the scheduler's error code (1, 3, 20, other).
void ShowSchedError(ConsoleUi& ui, uint32_t code);

}  // namespace vr::console
