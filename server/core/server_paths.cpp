// Building the server's paths, and confining names that arrive from peers to the
// folder they belong to.
#include "server/core/server_paths.h"

#include <cstring>

#include "common/base/file_util.h"

namespace vr::server {

// Turns a home folder into the full set of server paths, and cuts text that came from a peer down
// to names usable beneath such a folder. The build only fills in strings; folders_to_create lists
// folders for another step to make. The other functions share no state. confine_to_folder keeps
// the folders inside a relative path while peer_file_base_name drops them, and both answer nullopt
// for a name they refuse, so callers must test the result before using it.
ServerPaths ServerPaths::build(std::string_view home) {
  ServerPaths p;
  p.home = std::string(home);
  while (p.home.size() > 1 && p.home.back() == '/') p.home.pop_back();
  auto at = [&](std::string_view name) { return path_join(p.home, name); };
  p.log_file = at("vrserver.log");
  p.pending_tasks_dir = at("Pending Tasks");
  p.alerts_dir = at("Alerts");
  p.templates_dir = at("Task Templates");
  p.avs_dir = at("Avs");
  p.results_dir = at("Task Results");
  p.report_dir = path_join(p.results_dir, "report");
  p.temp_dir = at("Temp");
  p.import_dir = path_join(p.temp_dir, "Import");
  p.ini_file = at("vrserver.ini");
  p.machines_file = at("machines.dat");
  p.machines_backup = at("machines.dat.bak");
  p.scheduler_file = at("scheduler.dat");
  p.active_tasks_file = at("activetasks.dat");
  p.active_tasks_save = at("activetasks.sav");
  p.queue_file = at("queue.dat");
  p.templates_file = at("taskstemplates.dat");
  p.alerts_file = at("alerts.dat");
  p.alerts_email_file = at("alerts_email.dat");
  p.groups_file = at("groups.dat");
  p.groups_backup = at("groups.dat.bak");
  p.netlist_file = at("netlist.dat");
  p.import_file = path_join(p.temp_dir, "import.vrk");
  // These are copies, so the fields above must be filled in first; a path changed later does not
  // reach this list.
  p.folders_to_create[0] = p.temp_dir;
  p.folders_to_create[1] = p.results_dir;
  p.folders_to_create[2] = p.templates_dir;
  p.folders_to_create[3] = p.avs_dir;
  p.folders_to_create[4] = p.pending_tasks_dir;
  p.folders_to_create[5] = p.alerts_dir;
  p.folders_to_create[6] = p.report_dir;
  return p;
}

std::optional<std::string> confine_to_folder(std::string_view folder, std::string_view relative,
                                             bool single_name) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
  if (relative.front() == '/' || relative.front() == '\\') return std::nullopt;
  if (relative.size() >= 2 && relative[1] == ':') return std::nullopt;
  std::string out(folder);
  size_t start = 0;
  bool first = true;
  // The <= gives a path ending in a separator one more pass: for "a/" the second pass starts at 2,
  // the size, and hands an empty part to the name check.
  while (start <= relative.size()) {
    size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    // The drive test above sees a colon only at index 1; this one finds it in any component, as in
    // "a/C:".
    if (!is_safe_base_name(part) || part.find(':') != std::string_view::npos) return std::nullopt;
    if (!first && single_name) return std::nullopt;
    out = path_join(out, part);
    first = false;
    start = end + 1;
    if (end == relative.size()) break;
  }
  return out;
}

std::optional<std::string> peer_file_base_name(std::string_view remote_path) {
  // For "C:\logs\a.txt" the cut is at the last backslash and "a.txt" remains; "C:a.txt" is cut at
  // the colon with the same result.
  const size_t cut = remote_path.find_last_of("/\\:");
  const std::string_view name =
      cut == std::string_view::npos ? remote_path : remote_path.substr(cut + 1);
  if (!is_safe_base_name(name)) return std::nullopt;
  return std::string(name);
}

std::string path_field(const void* data, size_t size, size_t max_chars) {
  const char* p = static_cast<const char*>(data);
  if (p == nullptr) return {};
  const void* nul = std::memchr(p, 0, size);
  // A field without a NUL is taken up to its size, so the read never passes the end of the field.
  size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : size;
  if (n > max_chars) n = max_chars;
  return std::string(p, n);
}

}  // namespace vr::server
