// The task types the agent runs itself, each a function from the loaded task
// file to an outcome: the ExecuteTaskFile result, the result sections and the
// notice that announces them. The update-settings types go through the local
// product's service when the agent has one; the Windows Update types work on the
// simulated Windows under the machine root. The update-settings types without a
// service, and the Windows Update types without a machine root, answer with
// their failure form (result written, announced as finished with errors).
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "agent/tasks/execute_task.h"
#include "agent/tasks/notifier.h"
#include "agent/tasks/task_header.h"

namespace vr {
class IniTreeDb;
}

namespace vr::agent::tasks {

inline constexpr uint32_t kNoticeResult = 8190;        // result ready
inline constexpr uint32_t kNoticeResultErrors = 8192;  // finished with errors

struct TypeOutcome {
  int code = kExecDone;
  bool write_result = false;
  std::string title;     // Description of the result header
  std::string sections;  // after the header
  uint32_t notice = kNoticeResult;
  // A notice to show once the result has been announced ("messagebox").
  std::optional<std::pair<NoticeKind, std::string>> show_after;
};

struct TypeContext {
  const TaskEnv& env;
  const IniTreeDb& task;
  const TaskHeader& spec;
  const std::string& folder;
  const TaskEntry& entry;
  std::stop_token stop;
  std::string* package_out;
};

// Whether the agent knows the type (compared exactly).
bool is_known_type(const std::string& type);
// Whether the type announces its start with 8003 (every known type but "getbase").
bool announces_start(const std::string& type);
// Runs a known type.
TypeOutcome run_task_type(const TypeContext& ctx);

}  // namespace vr::agent::tasks
