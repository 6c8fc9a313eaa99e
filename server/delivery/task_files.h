// The task files of the "Pending Tasks" folder as the delivery uses them.
//
// Names (hex digits lower case, 8 wide):
//   "%08x.tsk"      the task (task id)
//   "%08x%08x.tsk"  its copy for one machine (task id, machine id)
//   "%08x%08x.xip"  the task package for that machine, built from the copy
// A task file is an ini tree of item sections plus the lists [Destination],
// [Target_Groups] and [Executed_Machines] ("%04d" keys from "0000", "%08X"
// values), [LocalData] qCommID and [Task] Template; a per-machine copy also has
// [Task] Machine_ip, Machine_id and Machine_name.
#pragma once

#include <cstdint>
#include <string>

namespace vr::server {
class MachineRegister;
}

namespace vr::delivery {

inline constexpr const char* kDestinationSection = "Destination";
inline constexpr const char* kTargetGroupsSection = "Target_Groups";
inline constexpr const char* kExecutedMachinesSection = "Executed_Machines";
// The longest template name kept from a task file.
inline constexpr size_t kMaxTemplateChars = 63;

std::string task_file_path(const std::string& pending_dir, uint32_t task_id);
std::string machine_task_file_path(const std::string& pending_dir, uint32_t task_id, uint32_t machine_id);
std::string machine_package_path(const std::string& pending_dir, uint32_t task_id, uint32_t machine_id);

// Copies "%08x.tsk" of `old_id` to `new_id` (overwriting, atomically). 1 done,
// 0 when the source cannot be read or the copy cannot be written.
[[nodiscard]] int CopyTaskFile(const std::string& pending_dir, uint32_t old_id, uint32_t new_id);

// A copy of the source task for one machine under `new_id`: without
// [Target_Groups], [Destination] and [Executed_Machines]; with [Task]
// Machine_ip, Machine_name (when the machine is in the register) and
// Machine_id, and a one-machine [Destination] list with its item keys. 1 done,
// 0 when the copy or its load fails.
[[nodiscard]] int MakeSingleTargetTaskFile(const std::string& pending_dir, uint32_t source_task_id,
                                           uint32_t new_task_id, uint32_t machine_id,
                                           const server::MachineRegister& machines);

}  // namespace vr::delivery
