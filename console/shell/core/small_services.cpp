// Small services of the server link (see small_services.h).
#include "console/shell/core/small_services.h"

#include <sys/stat.h>

#include <vector>

#include "common/port/find.h"
#include "common/port/files.h"

namespace vr::console {

// Maps update status codes to fixed texts and deletes the report files in the results folder. The
// deletion first collects the paths and closes the search, then hands each path to the remover, so
// nothing is deleted while the folder is still being read. RemoveFile is the default remover, and
// a caller can pass another.
std::string UpdateStatusText(int32_t code) {
  switch (code) {
    case 1: return "Checking for updates...";
    case 2: return "Update in progress...";
    case 3: return "Update completed.";
    case 4: return "Update discontinued due to an error.";
    case 5: return "No update available.";
    case 6: return "Update discontinued.";
    case 7: return "Stopping";
    default: return "Unknown";
  }
}

bool RemoveFile(const std::string& path) { return q_fs_delete(path.c_str()) == 1; }

int DeleteLocalReportFiles(const ConsoleContext& ctx, const FileRemover& remove) {
  // Names are appended to this text directly, so it must already end with a separator.
  const std::string folder = ctx.results_folder();
  std::vector<std::string> copies;
  if (QFindContext* find = q_fs_find_first((folder + "*.rep").c_str())) {
    do {
      const std::string path = folder + q_fs_find_name(find);
      struct stat st {};
      // lstat: a symbolic link is no copy of ours, whatever it points to.
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) copies.push_back(path);
    } while (q_fs_find_next(find) == 1);
    (void)q_fs_find_close(find);
  }
  if (copies.empty()) return kNoReportCopies;
  int result = kReportCopiesDeleted;
  for (const auto& path : copies) {
    // A failure sticks: if the second of three copies fails, the third is still tried and the
    // result stays kReportCopyNotDeleted.
    if (!remove(path)) result = kReportCopyNotDeleted;
  }
  return result;
}

}  // namespace vr::console
