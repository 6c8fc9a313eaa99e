// Which files of the management server's folder the serving side gives out.
//
// On the server's machine the serving side serves the server's folder to every
// sender, because every agent fetches its task packages there. Only what peers
// fetch is given out: the task folders ("Pending Tasks", "Task Results",
// "Task Templates", "Alerts") and packed answer files (".xtmp", ".xip") below
// the server's folder. The settings (vrserver.ini), the data files (*.dat and
// their backups, activetasks.sav), the log and everything else stay on the
// machine.
//
// Files the server makes for one peer are served only to it, through the grant
// list "Temp/served-files.lst" that the server writes: the packed copies of its
// data files for the console ("Temp/Console Files/"), the settings backups
// ("Temp/export-*.vrk"), the update settings handed to the agents ("Temp/Update
// Settings/"). They carry a random part in their names; the list holds one line
// per file:
//   <path below the server folder> TAB <address %08X, 0: any sender>
//   TAB <expiry, unix seconds> TAB <1: removed once fetched, 0: kept> LF
// A file of these kinds that no valid line names is served to nobody.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vr {

inline constexpr const char* kQftGrantList = "Temp/served-files.lst";
inline constexpr const char* kQftConsoleFilesFolder = "Temp/Console Files";
inline constexpr const char* kQftUpdateSettingsFolder = "Temp/Update Settings";

struct QftGrant {
  std::string relative;  // below the server folder, '/'-separated
  uint32_t addr = 0;     // the only sender that may fetch it; 0: any sender
  std::time_t expires = 0;
  bool once = false;     // removed by the serving side once fetched to the end
};

// `relative`: a path below the server's folder, '/'-separated, resolved (no "."
// or ".." components). True when every peer may fetch it.
[[nodiscard]] bool qft_server_file_served(std::string_view relative);

// The grant list's lines (malformed lines skipped); empty when it cannot be read.
std::vector<QftGrant> qft_read_grants(const std::string& list_path);
// Writes the list atomically; entries whose path holds a control character are left out.
[[nodiscard]] bool qft_write_grants(const std::string& list_path, const std::vector<QftGrant>& grants);
// The grant that lets `sender` fetch `relative` at `now`.
std::optional<QftGrant> qft_find_grant(const std::vector<QftGrant>& grants, std::string_view relative,
                                       uint32_t sender, std::time_t now);

}  // namespace vr
