// Which files of the management server's folder the serving side gives out.
//
// On the server's machine the serving side serves what peers fetch from the
// server's folder, each part only to the peers that fetch it:
//   - task packages and task files ("Pending Tasks") and templates ("Task
//     Templates"): to the server's registered machines and the logged-in
//     console's machine;
//   - results and reports ("Task Results"), alerts ("Alerts"), the statistics
//     (avstats.dat.xip) and every other packed answer file (".xip", ".xtmp"
//     below a folder): to the logged-in console's machine only.
// The machine itself (127.0.0.1) may fetch all of them. The settings
// (vrserver.ini), the data files (*.dat and their backups, activetasks.sav),
// the log and everything else stay on the machine.
//
// The serving side learns the registered machines from machines.dat and the
// console from the console file "Temp/console.addr" that the server rewrites at
// every login, takeover and sign-off: one line, the console's address as
// %08X and LF ("00000000" or no file: no console logged in).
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
inline constexpr const char* kQftConsoleFile = "Temp/console.addr";
inline constexpr const char* kQftConsoleFilesFolder = "Temp/Console Files";
inline constexpr const char* kQftUpdateSettingsFolder = "Temp/Update Settings";

struct QftGrant {
  std::string relative;  // below the server folder, '/'-separated
  uint32_t addr = 0;     // the only sender that may fetch it; 0: any sender
  std::time_t expires = 0;
  bool once = false;     // removed by the serving side once fetched to the end
};

// Who may fetch a file of the server's folder outside the grant list.
enum class QftAudience {
  kNobody,    // stays on the machine (or only through the grant list)
  kConsole,   // the logged-in console's machine
  kMachines,  // the registered machines and the console's machine
};

// What the serving side knows of a requester of the server's folder.
struct QftRequester {
  bool local = false;       // 127.0.0.1: the server's machine itself
  bool console = false;     // the logged-in console's address
  bool registered = false;  // a registered machine's address
};

// `relative`: a path below the server's folder, '/'-separated, resolved (no "."
// or ".." components).
[[nodiscard]] QftAudience qft_server_file_audience(std::string_view relative);
// Whether `who` is among `audience`.
[[nodiscard]] bool qft_audience_admits(QftAudience audience, const QftRequester& who);

// The console file's contents for `addr` (0: no console), and the address it
// names (0 when malformed).
std::string qft_console_file_text(uint32_t addr);
uint32_t qft_parse_console_file(std::string_view text);

// The grant list's lines (malformed lines skipped); empty when it cannot be read.
std::vector<QftGrant> qft_read_grants(const std::string& list_path);
// Writes the list atomically; entries whose path holds a control character are left out.
[[nodiscard]] bool qft_write_grants(const std::string& list_path, const std::vector<QftGrant>& grants);
// The grant that lets `sender` fetch `relative` at `now`.
std::optional<QftGrant> qft_find_grant(const std::vector<QftGrant>& grants, std::string_view relative,
                                       uint32_t sender, std::time_t now);

}  // namespace vr
