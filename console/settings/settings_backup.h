// The rules of the Import/Export Settings wizard without widgets: the
// categories of a settings backup, the three-state "all" boxes, the export
// file's path checks, the backup's table of contents, the questions and the
// result texts of the server's job.
//
// A backup (".vrk") is a packed file whose member "export.dat" is an ini tree
// with one section per category it carries (names compared without case); the
// server writes and reads the rest (docs/protocol.md, the impexp tool).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vr {
class IniTreeDb;
}

namespace vr::console {

struct BackupCategory {
  uint32_t bit;
  const char* section;        // its section in export.dat
  uint32_t export_box;        // 0: not offered for export
  const char* export_text;
  uint32_t import_box;        // 0: not offered for import
  const char* import_text;
  const char* missing_line;   // its line in the "nothing to export" question
};

// Every category a backup may carry, in the order of their requests.
const std::array<BackupCategory, 10>& BackupCategories();
// The categories the wizard offers (those with boxes), in the same order.
std::vector<const BackupCategory*> OfferedCategories();

// The state of an "all" box over its category boxes: unchecked when none of the
// counted boxes is checked, checked when every one is, partial otherwise. Boxes
// that are not enabled are not counted (the import page's boxes of categories
// the backup lacks); no counted box at all reads as unchecked.
enum class AllBoxState { kUnchecked, kPartial, kChecked };
struct CategoryBox {
  bool checked = false;
  bool enabled = true;
};
AllBoxState AllBoxStateOf(const std::vector<CategoryBox>& boxes);
// A click on the "all" box: every enabled box checked, or every one unchecked
// when the "all" box was checked.
void ClickAllBox(std::vector<CategoryBox>& boxes);

// The mask of the categories whose sections `export_dat` holds.
uint32_t BackupMaskOf(const IniTreeDb& export_dat);

// The question after the export requests when some sent nothing back (their
// bits in `failed`); empty when none failed.
std::string MissingCategoriesQuestion(uint32_t failed);

// ---- The export file ----
// Whether `path` (already trimmed) is a path an export may go to: absolute, not
// ending in '/', without empty, "." or ".." components and without control
// bytes.
bool IsValidExportPath(const std::string& path);
// The invalid-path message (text 40072) for a path.
std::string InvalidExportPathText(const std::string& path);
// ".vrk" appended when the last name holds no '.'.
std::string WithBackupExtension(const std::string& path);

// What the export file page does with the text of its edit box.
struct ExportPathStep {
  enum Kind {
    kInvalid,        // the 40072 message, stay
    kCannotCreate,   // "Could not create file %s.", stay
    kAskFolders,     // the missing-folders question; Yes: CreateExportFolders
    kAskOverwrite,   // the overwrite question; Yes: accepted
    kAccepted,
  } kind = kInvalid;
  std::string path;  // the path as it will be used (trimmed, ".vrk" added)
  std::string text;  // the message or question of the step
};
// `from_browse`: the text is the save dialog's choice, unedited (that dialog
// asked about overwriting already). A new file is probed by creating it
// exclusively and removing it again.
ExportPathStep CheckExportPath(const std::string& edit_text, bool from_browse);
// The folders of `path` made (an existing one is no error); false with the
// text for the box in *error.
bool CreateExportFolders(const std::string& path, std::string* error);

// ---- The import file ----
struct ImportFileStep {
  bool ok = false;
  std::string text;       // the failure message
  uint32_t backup_mask = 0;
};
// Unpacks the backup into `temp_folder`/Import/, copies its export.dat to
// `temp_folder`/export.dat and reads the categories there. `clean_up` is
// given the unpacked files to remove (run on a worker by the caller). On a
// failure the import folder is removed and the text says why.
ImportFileStep PrepareImportFile(const std::string& backup, const std::string& temp_folder,
                                 const std::function<void()>& clean_up);
// Removes the regular files directly inside and below `import_folder` (links
// and anything else left alone, never outside the folder); the number removed.
int DeleteImportFiles(const std::string& import_folder);

// ---- The server's job ----
// The box after RequestSettingsExport / RequestSettingsImport: empty when the
// job started (export 1; import 1 or -12).
std::string ExportRequestFailureText(int32_t result);
std::string ImportRequestFailureText(int32_t result);

}  // namespace vr::console
