// The import: "Temp/import.vrk" (fetched by the server from the console) is
// unpacked into "Temp/Import/", its "export.dat" read, and every category both
// chosen and present is replaced whole: its files through a FileReplacement,
// its vrserver.ini sections through one reload-change-save of the file.
//
// Everything the backup names is checked before anything is replaced: every
// path lies in its category's place inside the server folder (no "..", no
// absolute path, no symlinked folder leading out), every member it names is in
// the archive, every member of the archive (but export.dat) is named, and a
// settings member holds only its category's sections. A failure after that
// puts every replaced file back, so a failed import leaves the folder as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vr::impexp {

// [Import] Result.
inline constexpr int32_t kImportDone = 1;
inline constexpr int32_t kImportBadArguments = -1;
inline constexpr int32_t kImportServerRunning = -2;   // the server did not stop
inline constexpr int32_t kImportNoArchive = -3;       // import.vrk missing or cannot be unpacked
inline constexpr int32_t kImportNoIndex = -4;         // export.dat missing or unreadable
inline constexpr int32_t kImportRefused = -5;         // the backup names something outside its place
inline constexpr int32_t kImportNothing = -6;         // no chosen category is in the backup
inline constexpr int32_t kImportFilesFailed = -7;     // a file could not be replaced (all put back)
inline constexpr int32_t kImportSettingsFailed = -8;  // vrserver.ini could not be changed (all put back)

using LogFn = std::function<void(std::string_view)>;

// Imports the categories of `mask` into the server folder `home`.
int32_t import_settings(const std::string& home, uint32_t mask, const LogFn& log);

}  // namespace vr::impexp
