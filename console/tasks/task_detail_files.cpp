// The files a task detail pane shows (see task_detail_files.h).
#include "console/tasks/task_detail_files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/base/file_util.h"
#include "console/tasks/task_detail_rows.h"

namespace vr::console {

namespace {

// Builds the file names of task results and descriptions and loads them, preferring the local copy
// and calling the caller's fetch when that copy will not do. Both loaders hand back either a
// parsed file or a failure code, and after a fetch they read the local path again. A missing file,
// an empty one and one whose size cannot be read all count as size 0 here.
uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return 0;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

std::string TaskResultName(uint32_t task_id, uint32_t machine_id) {
  char name[32];
  std::snprintf(name, sizeof name, "%08x%08x.rsp", task_id, machine_id);
  return name;
}

std::string TaskResultRemoteName(std::string_view folder, uint32_t task_id, uint32_t machine_id) {
  // The folder goes into a path on the server, so a name with a colon is refused too. Folder "A"
  // with ids 0x1F and 2 gives "A\0000001f00000002.rsp".
  const bool plain = is_safe_base_name(folder) && folder.find(':') == std::string_view::npos;
  return plain ? std::string(folder) + "\\" + TaskResultName(task_id, machine_id) : TaskResultName(task_id, machine_id);
}

std::string TaskDescriptionName(uint32_t task_id) {
  char name[24];
  std::snprintf(name, sizeof name, "%08x.tsk", task_id);
  return name;
}

LoadedTaskFile LoadTaskResultFile(const std::string& local, const std::string& remote, const TaskFileFetch& fetch) {
  LoadedTaskFile out;
  if (FileSize(local) == 0) {
    if (!fetch(remote)) {
      out.result = kResultNotTransferred;
      return out;
    }
  }
  out.file = IniTreeDb::Load(local);
  if (!out.file) {
    // Reached with a kept copy or a fresh one that does not parse, so one call fetches at most
    // twice.
    if (!fetch(remote)) {
      out.result = kResultRefetchFailed;
      return out;
    }
    out.file = IniTreeDb::Load(local);
    if (!out.file) {
      out.result = kResultUnreadable;
      return out;
    }
  }
  out.result = kResultShown;
  return out;
}

LoadedTaskFile LoadTaskDescriptionFile(const std::string& local, const std::string& remote,
                                       const TaskFileFetch& fetch) {
  LoadedTaskFile out;
  out.file = IniTreeDb::Load(local);
  // The result still has its initial 0, which is kResultShown.
  if (out.file) return out;
  if (!fetch(remote)) {
    out.result = kResultRefetchFailed;
    return out;
  }
  out.file = IniTreeDb::Load(local);
  out.result = out.file ? kResultShown : kResultUnreadable;
  return out;
}

}  // namespace vr::console
