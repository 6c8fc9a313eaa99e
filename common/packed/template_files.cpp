// Listing task templates and the bitmaps they name (see template_files.h).
#include "common/packed/template_files.h"

#include <sys/stat.h>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/port/find.h"

namespace vr {

// Lists the templates of a folder through the find functions and turns the bitmap values of a
// template into paths inside that folder. A search that finds nothing to open gives an empty list,
// and AnyTaskTemplatesExist reads its answer from that same list.
std::vector<std::string> ListTaskTemplates(const std::string& folder) {
  std::vector<std::string> out;
  QFindContext* f = q_fs_find_first(path_join(folder, "*.tsi").c_str());
  if (f == nullptr) return out;
  do {
    const char* name = q_fs_find_name(f);
    if (name != nullptr && q_fs_find_is_dir(f) == 0) out.push_back(path_join(folder, name));
  } while (q_fs_find_next(f) == 1);
  (void)q_fs_find_close(f);
  return out;
}

int AnyTaskTemplatesExist(const std::string& folder) {
  return ListTaskTemplates(folder).empty() ? 0 : 1;
}

std::vector<TemplateBitmap> TemplateBitmaps(const IniTreeDb& tsi, const std::string& folder) {
  std::vector<TemplateBitmap> out;
  for (const char* key : kTemplateBitmapKeys) {
    std::string value;
    if (tsi.GetValue("Task", key, value) != 1 || !is_safe_base_name(value)) continue;
    // A value such as "c:x.bmp" is left out here even if it passes the base name check.
    if (value.find(':') != std::string::npos) continue;
    out.push_back(TemplateBitmap{key, value, path_join(folder, value)});
  }
  return out;
}

bool IsPlainRegularFile(const std::string& path) {
  struct stat st{};
  // A path that cannot be examined, such as a missing one, also gives false.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace vr
