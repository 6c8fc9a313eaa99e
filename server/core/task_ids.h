// Task ids already in use on disk, so that a server that crashed before it saved
// its CurrentTaskID never hands out an id again: the start raises the counter
// above the highest id found in the task files of "Pending Tasks" ("%08x.tsk",
// "%08x%08x.tsk", packages "%08x%08x.xip"), the result files below "Task Results"
// ("%08x%08x.rsp"), scheduler.dat and the running-task files.
#pragma once

#include <cstdint>

#include "server/core/server_paths.h"

namespace vr::server {

// The highest task id found (0 when none). Ids are compared as unsigned numbers
// below 0x80000000 (the counter is a signed 32-bit value).
uint32_t highest_task_id_on_disk(const ServerPaths& paths);

// `current` raised to the highest id on disk when that is higher.
int32_t task_id_floor(int32_t current, uint32_t highest_on_disk);

}  // namespace vr::server
