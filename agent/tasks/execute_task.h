// Running one task file: ExecuteTaskFile reads the task file unpacked into its
// task folder, routes the task to another program on this machine or runs it in
// the agent by its type, writes the result file and tells the server.
//
// Messages sent (8-byte notices carry the task id, then the own machine id):
//   8003  task started (every own type but "getbase", before it runs)
//   8190  result ready: task id, result file path, NUL (after the file is complete)
//   8192  as 8190, finished with errors
//   routing: 8170 probe and 8000 to 127.0.0.1:qCommID; 8001, 8002, 8004, 20100
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "agent/tasks/task_table.h"

namespace vr {
class Clock;
class LogFile;
}
namespace vr::agent {
class ProductsDb;
}
namespace vr::agent::update {
class LocalProductLink;
}

namespace vr::agent::tasks {

class TaskLink;
class Notifier;

// ExecuteTaskFile results.
enum ExecuteResult : int {
  kExecDone = 0,
  kExecCannotLoad = 3,     // the task file cannot be loaded
  kExecNotRun = 4,         // Name, Type or qCommID missing, or the task could not be run
  kExecNoTimeout = 5,      // kept for the catalogue; a missing time-out becomes the default
  kExecCannotPackBase = 6, // "getbase" could not pack the products database
};

// What the execution needs of the agent. Every pointer must outlive the run.
struct TaskEnv {
  std::string temp_folder;     // "Temp" (task folders and packages live here)
  std::string results_folder;  // "Task Results"
  TaskLink* link = nullptr;
  ProductsDb* products = nullptr;
  // The local product's service ("kp_live_cl_settings", "kp_live_cl_settings_get");
  // null: those types end with their failure result.
  update::LocalProductLink* product_service = nullptr;
  Notifier* notifier = nullptr;
  // The machine root of the simulated Windows ("winupdate", "getwinupdate");
  // empty: those types end with their failure result.
  std::string machine_root;
  const Clock* clock = nullptr;
  LogFile* log = nullptr;
  // Own address as the server sees it (the second word of the last 8000;
  // TaskIntake supplies it when left empty).
  std::function<uint32_t()> own_address;
  // This computer's name (at most 128 characters are written).
  std::function<std::string()> computer_name;
  // Sleeps `ms`; false when the agent is stopping (tests pass one that returns at once).
  std::function<bool(uint32_t ms)> sleep;
  // Starts a local program without waiting (routing): 0 started, -1 not.
  std::function<int(const std::vector<std::string>& argv)> start_program;
  std::string shell = "/bin/sh";   // "run" with ExecType 2
  std::string dpkg = "dpkg";       // installs and removes ".deb" packages
  int64_t script_timeout_ms = 3600000;
  uint32_t routing_rounds = 3;
  uint32_t routing_round_pause_ms = 2000;
  uint32_t routing_start_pause_ms = 6000;
};

// Runs the task file `task_file_path` (its base name is looked up in
// `task_folder`) for `entry`. `stop` ends waits for programs (they are killed).
// `package_out`, when given, receives the package that "getbase" made.
int ExecuteTaskFile(const TaskEnv& env, const std::string& task_folder, const TaskEntry& entry,
                    const std::string& task_file_path, std::stop_token stop = {},
                    std::string* package_out = nullptr);

}  // namespace vr::agent::tasks
