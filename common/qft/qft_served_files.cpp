// The server folder's files that peers may fetch (see the header).
#include "common/qft/qft_served_files.h"

#include <strings.h>

#include <array>

namespace vr {
namespace {

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  return s.size() > suffix.size() &&
         strncasecmp(s.data() + s.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

}  // namespace

bool qft_server_file_served(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  constexpr std::array<std::string_view, 5> kFolders = {"Pending Tasks/", "Task Results/",
                                                        "Task Templates/", "Alerts/",
                                                        "Temp/Update Settings/"};
  for (std::string_view folder : kFolders) {
    if (relative.size() > folder.size() && relative.substr(0, folder.size()) == folder) return true;
  }
  const size_t slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  // A settings backup the settings tool wrote for the console ("Temp/export-*.vrk").
  constexpr std::string_view kBackupPrefix = "Temp/export-";
  if (relative.substr(0, kBackupPrefix.size()) == kBackupPrefix && slash == 4 &&
      ends_with_nocase(name, ".vrk")) {
    return true;
  }
  return ends_with_nocase(name, ".xtmp") || ends_with_nocase(name, ".xip");
}

}  // namespace vr
