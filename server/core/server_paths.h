// The server's folder and every file and folder it keeps there.
//
// All paths are the server folder (VR_HOME, else the executable's folder) joined
// with a fixed name; folder names keep their display names ("Pending Tasks",
// "Task Results", ...) as real folder names. Paths are stored with '/'.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vr::server {

struct ServerPaths {
  std::string home;  // server folder, no trailing '/'

  std::string log_file;           // vrserver.log
  std::string pending_tasks_dir;  // Pending Tasks
  std::string alerts_dir;         // Alerts
  std::string templates_dir;      // Task Templates
  std::string avs_dir;            // Avs
  std::string results_dir;        // Task Results
  std::string report_dir;         // Task Results/report (the reports)
  std::string temp_dir;           // Temp
  std::string import_dir;         // Temp/Import
  std::string ini_file;           // vrserver.ini
  std::string machines_file;      // machines.dat
  std::string machines_backup;    // machines.dat.bak
  std::string scheduler_file;     // scheduler.dat
  std::string active_tasks_file;  // activetasks.dat
  std::string active_tasks_save;  // activetasks.sav
  std::string queue_file;         // queue.dat
  std::string templates_file;     // taskstemplates.dat
  std::string alerts_file;        // alerts.dat
  std::string alerts_email_file;  // alerts_email.dat
  std::string groups_file;        // groups.dat
  std::string groups_backup;      // groups.dat.bak
  std::string netlist_file;       // netlist.dat
  std::string import_file;        // Temp/import.vrk
  std::string impexp_tool;        // the settings import/export tool (set by the server, not by build)
  // The folders a first start creates, in the order they are made.
  std::string folders_to_create[7];

  static ServerPaths build(std::string_view home);
};

// Resolves a relative path that arrived in a message inside `folder`. Both '/' and
// '\' separate components. Refused (nullopt): an empty path, an absolute path
// ('/' or '\' first, or a drive "X:"), a ".." or "." component, an empty component
// (doubled separator), or a NUL byte. When `single_name` is set, the path must be
// one plain name (no separator at all).
std::optional<std::string> confine_to_folder(std::string_view folder, std::string_view relative,
                                             bool single_name);

// The own name of a file named by a peer: the part after the last '/', '\' or ':'.
// nullopt when that part is not a plain, safe base name.
std::optional<std::string> peer_file_base_name(std::string_view remote_path);

// The text of a path field: the bytes up to the first NUL (or all of them), at most
// `max_chars` characters.
std::string path_field(const void* data, size_t size, size_t max_chars);

}  // namespace vr::server
