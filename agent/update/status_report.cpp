// Listing and packing the product's status report (see status_report.h).
#include "agent/update/status_report.h"

#include <cstdio>
#include <filesystem>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/port/find.h"

namespace vr::agent::update {
namespace {

// The names in `folder` in the listing's order, without those beginning with
// '.' and without sub-folders (a folder is not a file to pack).
std::vector<std::string> image_names(const std::string& folder) {
  std::vector<std::string> out;
  const std::string pattern = folder + "*.*";
  QFindContext* find = q_fs_find_first(pattern.c_str());
  // No match means an empty list, and the package then holds the report alone.
  if (find == nullptr) return out;
  do {
    const char* name = q_fs_find_name(find);
    // In a do-while loop, continue goes to the condition, so a skipped entry still moves the
    // search on.
    if (name == nullptr || name[0] == '.' || q_fs_find_is_dir(find) == 1) continue;
    out.emplace_back(name);
  } while (q_fs_find_next(find) == 1);
  (void)q_fs_find_close(find);
  return out;
}

}  // namespace

std::optional<StatusPackage> BuildProductStatusPackage(uint32_t machine_id, const std::string& report_path) {
  std::string report = report_path;
  for (char& c : report) {
    if (c == '\\') c = '/';
  }
  const size_t slash = report.rfind('/');
  // "C:\a.rsp" fails for not starting with '/', and "/a/b/" for having nothing after the last one.
  if (report.empty() || report[0] != '/' || slash == std::string::npos || slash + 1 == report.size()) {
    return std::nullopt;
  }
  const std::string folder = report.substr(0, slash + 1);

  char name[32];
  std::snprintf(name, sizeof(name), "%08X_avs.rsp", machine_id);
  StatusPackage out;
  out.list_path = folder + name;
  // Emptying the file first gives Load something to open and drops the entries of an earlier
  // report.
  if (!write_file_atomic(out.list_path, std::string_view())) return std::nullopt;
  auto list = IniTreeDb::Load(out.list_path);
  if (!list) return std::nullopt;
  (void)list->SetValue("Dependencies", "0000", report);
  // 0000 is the report itself, so the images count from 0001.
  int key = 1;
  for (const auto& image : image_names(folder + "Images/")) {
    std::snprintf(name, sizeof(name), "%04d", key++);
    (void)list->SetValue("Dependencies", name, folder + "Images/" + image);
  }
  // The list must be on disk before packing, because BuildTaskPackage is given only its path.
  if (list->Save() != 0) return std::nullopt;
  list.reset();

  // The last dot is the one in "_avs.rsp", even if a folder name has dots: "/a.b/0000002A_avs.rsp"
  // becomes "/a.b/0000002A_avs.xip".
  out.package_path = out.list_path.substr(0, out.list_path.rfind('.')) + ".xip";
  out.packed = BuildTaskPackage(out.list_path, out.package_path);
  return out;
}

}  // namespace vr::agent::update
