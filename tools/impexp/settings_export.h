// The export: the chosen categories of the server folder packed into
// "Temp/export-<time>.vrk", whose first member is "export.dat" (backup_index.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace vr::impexp {

// The failures an export leaves in [Export] ArchiveName instead of a path.
inline constexpr const char* kExportBadArguments = "1";
inline constexpr const char* kExportNothing = "2";        // no chosen category holds anything
inline constexpr const char* kExportUnreadable = "3";     // a file or vrserver.ini cannot be read
inline constexpr const char* kExportNotWritten = "4";     // the archive cannot be written
inline constexpr const char* kExportServerRunning = "5";  // the server did not stop

using LogFn = std::function<void(std::string_view)>;

// Writes the archive of the categories in `mask` (unknown bits ignored) from
// the server folder `home`. Returns the archive's full path, or one of the
// failure texts above. Nothing but the archive is left behind.
std::string export_settings(const std::string& home, uint32_t mask, std::time_t now, const LogFn& log);

}  // namespace vr::impexp
