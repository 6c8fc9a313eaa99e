// The console's operations on single templates of the "Task Templates" folder:
// numbered copies (8919), script renames (8920) and the number the next copy
// would get (8921).
//
// Copy names: a file "<base>.<ext>" gets the first free name of "<base>_1.<ext>"
// ... "<base>_9.<ext>" in its own folder (Scan.tsi -> Scan_1.tsi, Scan_1.tsi ->
// Scan_1_1.tsi). Names compare without case, so "SCAN_2.TSI" takes Scan_2.tsi.
//
// Requests name a template by the full path the catalogue gave it. The path must
// name a ".tsi" file directly inside the templates folder (its folder resolving
// to that folder, the file no symbolic link); new names must be one line of text.
// A request that fails these checks writes nothing and answers -1 (8919, 8921)
// or 0 (8920).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vr::templates {

// The position of the last `c` in `text`, -1 when there is none.
int LastIndexOfChar(std::string_view text, char c);

enum class FreeNameStatus {
  kFound,
  kNone,        // all nine copy names are taken, or the path has no extension
  kListFailed,  // the folder cannot be listed
};

struct FreeName {
  FreeNameStatus status = FreeNameStatus::kNone;
  std::string path;  // the free name, in the file's folder
  int number = 0;    // its digit, 1 to 9
};

// The first free copy name of `path` with the extension `extension` (no dot).
FreeName FindFreeFileName(const std::string& path, std::string_view extension);
// FindFreeFileName with the extension "tsi".
FreeName FindFreeTemplateName(const std::string& path);

// 8919 answers besides the copy's number (1 to 9).
enum : int32_t {
  kCopyRefused = -1,      // malformed or unconfined request; nothing written
  kCopyNoFreeName = 0,
  kCopyNoMemory = 10,
  kCopyFileFailed = 11,   // a file copy failed, a bitmap has no free name, or the save failed
  kCopyNotLoadable = 12,
};

// The template named by a request, as a path inside `templates_dir`; nullopt
// when it is not a ".tsi" directly inside that folder (see above).
std::optional<std::string> ConfineTemplatePath(const std::string& templates_dir, std::string_view path);

// Copies the template at `path` (already confined) to its first free copy name,
// with [Script] Name = `name` (at most 254 bytes kept), [Task] Template = the
// copy's file name, and each bitmap of [Task] copied to its own first free copy
// name. A copy that fails after the template file was copied removes what it
// made. The copy's number, or one of the answers above.
int32_t CopyTemplate(const std::string& path, const std::string& name);

// Request 8919: "PPP" "NNN" path name [NUL].
int32_t CopyTaskTemplate(const std::string& templates_dir, std::span<const uint8_t> data);
// Request 8920: "PPPP" "NNNN" path name; sets [Script] Name. 1 done, 0 otherwise.
int32_t RenameTemplateScript(const std::string& templates_dir, std::span<const uint8_t> data);
// Request 8921: the template's path (NUL-terminated). The number of its next copy
// name, 0 when all nine are taken, -1 for a refused request or a folder that
// cannot be listed. Nothing is copied.
int32_t NextTemplateCopyNumber(const std::string& templates_dir, std::span<const uint8_t> data);

}  // namespace vr::templates
