// What a console sends to run a task at once on chosen machines, for the
// delivery scenarios and benchmark that play the console: the task file text
// and the 9010 request for an event that runs at the scheduler's next pass.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/proto/payloads.h"

namespace vr::fakeagent {

// A "run" task for the agent itself (qCommID 8100) with `template_name` and
// every machine of `machines` in its [Destination] list.
std::string run_task_text(const std::string& template_name, const std::vector<uint32_t>& machines);

// A run-once event (kind 1, flags 0xC10) dated `now` (local time), named
// `name`, for the console's task file at `task_file_path`.
proto::SchedCreate run_now_request(const std::string& task_file_path, const std::string& name, std::time_t now);

}  // namespace vr::fakeagent
