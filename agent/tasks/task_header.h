// The task file as the agent reads it: a ".tsk" ini tree unpacked from the task
// package into the task folder.
//
//   [Task]      Name, Type, qCommID (port of the program that runs the task;
//               8100 = the agent itself), Timeout (seconds), Template
//   [Settings]  StartMessage, StartMessageText, EndMessage, EndMessageText,
//               Args, Arg%d, Text, Warning, Information, Critical
//   [Data]      Run (a file in the task folder), ExecType
//   [Dependencies] "%04d" = file name (rewritten to the task folder)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vr {
class IniTreeDb;
}

namespace vr::agent::tasks {

inline constexpr uint32_t kAgentQcommId = 8100;
inline constexpr int64_t kDefaultTimeoutMs = 600000;   // Timeout 0 or less
inline constexpr size_t kMessageTextMax = 1024;         // start/end message texts

struct TaskHeader {
  std::string name;
  std::string type;
  uint32_t qcomm_id = 0;
  int64_t timeout_ms = kDefaultTimeoutMs;
  std::optional<std::string> template_name;  // nullopt when [Task] Template is missing
};

// A "%d" value as the typed reads take it (leading blanks, sign, digits, the
// rest ignored); nullopt when the key is missing or holds no number.
std::optional<int32_t> read_task_int(const IniTreeDb& task, const char* section, const char* key);

// Reads [Task]. nullopt when Name, Type or qCommID is missing (or qCommID is
// not a number). A Timeout of 0 or less, or none, gives kDefaultTimeoutMs.
std::optional<TaskHeader> read_task_header(const IniTreeDb& task);

// [Settings] StartMessage / EndMessage: the text to show when the flag ("%d") is
// nonzero and the text can be read (cut to kMessageTextMax characters).
std::optional<std::string> start_message(const IniTreeDb& task);
std::optional<std::string> end_message(const IniTreeDb& task);

// Rewrites [Dependencies] so that every "%04d" value (from "0000" while present)
// names the file of that base name in `task_folder`, and saves the file. A value
// whose base name is not a plain name is removed from the list (it would name
// a file outside the folder). 1 done (also when nothing changed); 0 the file
// cannot be loaded or saved.
int rewrite_dependencies(const std::string& task_file, const std::string& task_folder);

// The file of [Data] `Run` inside `task_folder`, nullopt when the key is missing
// or its base name is not a plain name.
std::optional<std::string> run_file(const IniTreeDb& task, const std::string& task_folder);

}  // namespace vr::agent::tasks
