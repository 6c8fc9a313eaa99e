// Running a finished or failed task again on the one machine it ran on (the
// console's 9065, from a row of its running-task list).
//
// The request names the task id and machine id of that row and carries the
// row's name and description texts. The server takes a new task id, makes the
// single-target copy of the row's task file under it (only that machine in its
// [Destination], the launched-machine list and target groups dropped), builds
// an immediate event for it (kind 0, flags 0xC10, dated now, the name cut to
// its 16-byte field and the text to its 256-byte field) and launches it at once
// through the task delivery, which adds the running-task record and queues the
// task for the agent. The answer is 1 when the machine got a running-task
// record under the new id, -1 otherwise (payload that does not parse, machine
// not in the register, no task id, no task file to copy, a launch that failed
// or added nothing). A copy whose launch added nothing is deleted again, so no
// task file without a user is left behind.
#pragma once

#include <cstdint>
#include <span>

#include "server/delivery/delivery_ports.h"
#include "server/delivery/task_delivery.h"
#include "server/sched/sched_ports.h"

namespace vr::delivery {

// 9065: the status to answer the request with (1 or -1).
[[nodiscard]] int32_t RunTaskAgain(const DeliveryContext& ctx, TaskDelivery& launcher, sched::TaskIdSource& task_ids,
                                   std::span<const uint8_t> payload);

}  // namespace vr::delivery
