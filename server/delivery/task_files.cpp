// Task file names and the two task-file operations of the console's requests
// (see task_files.h).
#include "server/delivery/task_files.h"

#include <cstdio>
#include <memory>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/ini/ini_tree.h"
#include "server/register/machine_register.h"
#include "server/sched/pending_task_files.h"

namespace vr::delivery {

// Puts together the paths of a task's files and makes task copies in the pending folder. The path
// functions only build names; they don't check that the file exists. MakeSingleTargetTaskFile has
// CopyTaskFile write the new file first, then loads that copy, edits it in memory and saves it, so
// its edits go to the file of the new id.
std::string task_file_path(const std::string& pending_dir, uint32_t task_id) {
  return path_join(pending_dir, sched::task_file_name(task_id));
}

std::string machine_task_file_path(const std::string& pending_dir, uint32_t task_id, uint32_t machine_id) {
  // Two ids of 8 digits, the extension and the closing zero take 21 bytes. Task 0x1A on machine
  // 0x2B gives "0000001a0000002b.tsk".
  char name[32];
  std::snprintf(name, sizeof(name), "%08x%08x.tsk", task_id, machine_id);
  return path_join(pending_dir, name);
}

std::string machine_package_path(const std::string& pending_dir, uint32_t task_id, uint32_t machine_id) {
  char name[32];
  std::snprintf(name, sizeof(name), "%08x%08x.xip", task_id, machine_id);
  return path_join(pending_dir, name);
}

int CopyTaskFile(const std::string& pending_dir, uint32_t old_id, uint32_t new_id) {
  // The scheduler's task-file folder makes the same copy for its own requests.
  sched::PendingTaskFolder folder(pending_dir);
  return folder.copy_task_file(old_id, new_id) ? 1 : 0;
}

int MakeSingleTargetTaskFile(const std::string& pending_dir, uint32_t source_task_id, uint32_t new_task_id,
                             uint32_t machine_id, const server::MachineRegister& machines) {
  if (CopyTaskFile(pending_dir, source_task_id, new_task_id) != 1) return 0;
  auto ini = IniTreeDb::Load(task_file_path(pending_dir, new_task_id));
  // The old lists must go before the new one is written: a source with targets "0000" to "0002"
  // would otherwise keep "0001" and "0002" beside the one machine set below.
  if (!ini) return 0;
  (void)ini->DeleteSection(kTargetGroupsSection);
  (void)ini->DeleteSection(kDestinationSection);
  (void)ini->DeleteSection(kExecutedMachinesSection);
  // A machine absent from the register is no error: its address is written as that of 0.
  const auto rec = machines.FindMachineById(machine_id);
  (void)ini->SetValue("Task", "Machine_ip", format_ipv4(rec ? rec->ipv4 : 0));
  // Without a record, the copy keeps whatever Machine_name the source had.
  if (rec) (void)ini->SetValue("Task", "Machine_name", rec->name);
  (void)ini->SetValue("Task", "Machine_id", machine_id, "%08X");
  (void)ini->SetValue(kDestinationSection, "0000", machine_id, "%08X");
  (void)ini->SetValue(kDestinationSection, "Parent", "mynull");
  (void)ini->SetValue(kDestinationSection, "Name", "Target(s)");
  (void)ini->SetValue(kDestinationSection, "Type", "list");
  (void)ini->SetValue(kDestinationSection, "IType", "PathListItem_Template");
  (void)ini->SetValue(kDestinationSection, "State", "1");
  (void)ini->SetValue(kDestinationSection, "Value", "0");
  (void)ini->SetValue(kDestinationSection, "List", kDestinationSection);
  // Save reports success as 0, turned here into this function's 1.
  return ini->Save() == 0 ? 1 : 0;
}

}  // namespace vr::delivery
