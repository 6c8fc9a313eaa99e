// Confinement of report and folder names (see report_paths.h).
#include "server/reports/report_paths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "common/base/file_util.h"
#include "common/port/find.h"
#include "server/core/server_paths.h"

namespace vr::reports {
namespace {

std::optional<std::string> resolved(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The folder that holds `path` resolves inside `root` (or is `root`), and the
// entry itself is no symbolic link.
bool stays_inside(const std::string& root, const std::string& path) {
  const auto real_root = resolved(root);
  const size_t cut = path.find_last_of('/');
  const auto real_parent = resolved(cut == std::string::npos ? "." : path.substr(0, cut));
  if (!real_root || !real_parent) return false;
  const bool inside = *real_parent == *real_root ||
                      (real_parent->size() > real_root->size() &&
                       real_parent->compare(0, real_root->size(), *real_root) == 0 &&
                       (*real_parent)[real_root->size()] == '/');
  return inside && !is_link(path);
}

// A control byte (a line end above all) in a stored name breaks every list that
// names it on a line: the report folder list, the settings backup's index.
bool has_control_byte(std::string_view name) {
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

size_t components(std::string_view relative) {
  size_t n = 1;
  for (char c : relative) n += c == '/' || c == '\\';
  return n;
}

}  // namespace

std::optional<std::string> report_file_path(const std::string& report_dir, std::string_view relative) {
  if (components(relative) > 2 || has_control_byte(relative)) return std::nullopt;
  auto path = server::confine_to_folder(report_dir, relative, false);
  if (!path || !stays_inside(report_dir, *path)) return std::nullopt;
  return path;
}

std::optional<std::string> report_folder_path(const std::string& report_dir, std::string_view name,
                                              bool allow_default) {
  if (allow_default && name.size() == 7) {
    bool is_default = true;
    for (size_t i = 0; i < 7; ++i) is_default = is_default && (name[i] | 0x20) == "default"[i];
    if (is_default) return report_dir;
  }
  if (has_control_byte(name)) return std::nullopt;
  auto path = server::confine_to_folder(report_dir, name, true);
  if (!path || !stays_inside(report_dir, *path)) return std::nullopt;
  return path;
}

std::optional<std::string> template_results_path(const std::string& results_dir, std::string_view template_name) {
  auto path = server::confine_to_folder(results_dir, template_name, true);
  if (!path || !stays_inside(results_dir, *path)) return std::nullopt;
  return path;
}

std::vector<std::string> list_folder(const std::string& folder, const char* pattern, bool folders) {
  std::vector<std::string> out;
  const std::string search = path_join(folder, pattern);
  QFindContext* f = q_fs_find_first(search.c_str());
  if (f == nullptr) return out;
  do {
    const std::string name = q_fs_find_name(f);
    // Links are left out: nothing listed here leads out of the folder.
    if (name == "." || name == ".." || is_link(path_join(folder, name))) continue;
    const bool is_dir = q_fs_find_is_dir(f) != 0;
    if (is_dir == folders) out.push_back(name);
  } while (q_fs_find_next(f) == 1);
  (void)q_fs_find_close(f);
  return out;
}

}  // namespace vr::reports
