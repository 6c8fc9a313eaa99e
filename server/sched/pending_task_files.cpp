// The task files of the "Pending Tasks" folder (see pending_task_files.h).
#include "server/sched/pending_task_files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"

namespace vr::sched {

// Turns task ids into file paths and copies, trims or removes those files, so that id 0x1a2 always
// means 000001a2.tsk in the folder.
std::string task_file_name(uint32_t task_id) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x.tsk", task_id);
  return name;
}

std::string PendingTaskFolder::task_file_path(uint32_t task_id) const {
  return path_join(folder_, task_file_name(task_id));
}

bool PendingTaskFolder::copy_task_file(uint32_t old_id, uint32_t new_id) {
  const auto data = read_file(task_file_path(old_id));
  return data && write_file_atomic(task_file_path(new_id), *data);
}

bool PendingTaskFolder::copy_task_file_for_next_run(uint32_t old_id, uint32_t new_id) {
  if (!copy_task_file(old_id, new_id)) return false;
  auto tree = IniTreeDb::Load(task_file_path(new_id));
  if (!tree) return false;
  // The copy is already on disk, so without a removed section there is nothing to save.
  if (tree->DeleteSection("Executed_Machines") != 1) return true;
  return tree->Save() == 0;
}

bool PendingTaskFolder::delete_task_file(uint32_t task_id) {
  std::error_code ec;
  std::filesystem::remove(task_file_path(task_id), ec);
  // Removing a file that does not exist sets no error, so an absent file counts as deleted.
  return !ec && !std::filesystem::exists(task_file_path(task_id), ec);
}

}  // namespace vr::sched
