// The files a task detail pane shows, without widgets: where the console keeps
// a task's result (.rsp) and description (.tsk), when it asks the server for
// them again, and the names it asks for.
//
// Results are kept per server ("Task Results/<%08X server address>/"),
// since servers reuse task and machine ids; a kept copy is used when it is not
// empty and reads as an ini file, else it is fetched (once more when the
// fetched copy does not read). Descriptions are kept in the temp folder,
// which is emptied at every login.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/ini/ini_tree.h"

namespace vr::console {

// The local name "%08x%08x.rsp" of a task's result on a machine.
[[nodiscard]] std::string TaskResultName(uint32_t task_id, uint32_t machine_id);
// The name asked of the server (below its "Task Results"): "<folder>\%08x%08x.rsp",
// or the bare name when the record's folder is empty or not a plain name (the
// server keeps such results in "Task Results" itself).
[[nodiscard]] std::string TaskResultRemoteName(std::string_view folder, uint32_t task_id, uint32_t machine_id);
// The description's name "%08x.tsk" (asked of the server and kept locally).
[[nodiscard]] std::string TaskDescriptionName(uint32_t task_id);

// A fetch from the server: true when the file is at its local path afterwards.
using TaskFileFetch = std::function<bool(const std::string& remote_name)>;

struct LoadedTaskFile {
  int result = 0;                   // kResultShown or a failure of task_detail_rows.h
  std::unique_ptr<IniTreeDb> file;  // set when result is kResultShown
};
// A result file at `local`: the kept copy, else fetched (kResultNotTransferred
// when that fails); unreadable after the fetch: fetched once more
// (kResultRefetchFailed, then kResultUnreadable).
[[nodiscard]] LoadedTaskFile LoadTaskResultFile(const std::string& local, const std::string& remote,
                                                const TaskFileFetch& fetch);
// A description at `local`: the kept copy when it reads, else fetched
// (kResultRefetchFailed when that fails, kResultUnreadable when it does not read).
[[nodiscard]] LoadedTaskFile LoadTaskDescriptionFile(const std::string& local, const std::string& remote,
                                                     const TaskFileFetch& fetch);

}  // namespace vr::console
