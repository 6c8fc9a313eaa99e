// The Import/Export Settings wizard's rules (see settings_backup.h).
#include "console/settings/settings_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

namespace fs = std::filesystem;

// Rows whose box ids are 0 are not offered in the wizard, yet BackupMaskOf sets their bits when a
// backup carries them. The bits skip 0x200, so a row's index cannot be worked out from its bit.
// The static table outlives the callers, which lets OfferedCategories hand out pointers into it.
const std::array<BackupCategory, 10>& BackupCategories() {
  static const std::array<BackupCategory, 10> kTable = {{
      {0x1, "Clients and group list", 1247, "Export client/group list", 1276,
       "Import client/group list", "- clients and groups list"},
      {0x2, "Task Templates", 1236, "Export task templates", 1275,
       "Import task templates", "- task templates"},
      {0x4, "Active Tasks", 1249, "Export active and scheduled tasks", 1236,
       "Import active and scheduled tasks", "- active and scheduled tasks"},
      {0x8, "Task Results", 0, nullptr, 0, nullptr, nullptr},
      {0x10, "Scheduled Tasks", 0, nullptr, 0, nullptr, nullptr},
      {0x20, "Alerts", 1253, "Export alerts", 1268, "Import alerts", "- alerts"},
      {0x40, "Email Settings", 1254, "Export email settings", 1269,
       "Import email settings", "- email settings"},
      {0x80, "Reports", 1255, "Export reports", 1270, "Import reports", "- reports"},
      {0x100, "Password Settings", 0, nullptr, 0, nullptr, nullptr},
      {0x400, "NetBuilder Settings", 1259, "Export NetBuilder Settings", 1273,
       "Import NetBuilder settings", "- netbuilder settings"},
  }};
  return kTable;
}

std::vector<const BackupCategory*> OfferedCategories() {
  std::vector<const BackupCategory*> out;
  for (const auto& c : BackupCategories()) {
    // One test serves both pages because the import box is 0 in the same rows as the export box.
    // Three rows drop out (0x8, 0x10, 0x100) and seven remain.
    if (c.export_box != 0) out.push_back(&c);
  }
  return out;
}

AllBoxState AllBoxStateOf(const std::vector<CategoryBox>& boxes) {
  size_t counted = 0, checked = 0;
  for (const auto& b : boxes) {
    if (!b.enabled) continue;
    ++counted;
    if (b.checked) ++checked;
  }
  // Comes before the comparison below: with no enabled box both counts are 0 and would otherwise
  // read as kChecked.
  if (checked == 0) return AllBoxState::kUnchecked;
  return checked == counted ? AllBoxState::kChecked : AllBoxState::kPartial;
}

void ClickAllBox(std::vector<CategoryBox>& boxes) {
  // Worked out once before the loop, since the loop changes the boxes it is read from. A partial
  // state checks the rest; disabled boxes keep the value they had.
  const bool check = AllBoxStateOf(boxes) != AllBoxState::kChecked;
  for (auto& b : boxes) {
    if (b.enabled) b.checked = check;
  }
}

uint32_t BackupMaskOf(const IniTreeDb& export_dat) {
  uint32_t mask = 0;
  for (const auto& c : BackupCategories()) {
    if (export_dat.HasSection(c.section)) mask |= c.bit;
  }
  return mask;
}

std::string MissingCategoriesQuestion(uint32_t failed) {
  std::string lines;
  for (const auto& c : BackupCategories()) {
    // Categories without a line of their own are passed over, so a mask of 0x8 alone yields the
    // empty text.
    if ((failed & c.bit) == 0 || c.missing_line == nullptr) continue;
    // The separator goes in front of each line but the first, which leaves the last one for the
    // closing full stop: 0x21 gives "- clients and groups list;" and then "- alerts."
    if (!lines.empty()) lines += ";";
    lines += "\n\t";
    lines += c.missing_line;
  }
  if (lines.empty()) return {};
  return "There are no settings/files for the following selected items:" + lines +
         ".\n\nDo you want to continue?";
}

// ---- The export file ----

bool IsValidExportPath(const std::string& path) {
  // The size test stands first because front() and back() need a non-empty string.
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  for (const char ch : path) {
    // The cast keeps bytes of 0x80 and above, as in UTF-8 names, from turning negative where char
    // is signed and being taken for control bytes.
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return false;
  }
  size_t start = 1;
  while (start <= path.size()) {
    // For the last component find gives npos, which min cuts to the end of the path. "/a/b" yields
    // "a" (1 to 2) and "b" (3 to 4); then start is 5 and the loop ends.
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string InvalidExportPathText(const std::string& path) {
  const std::string text = LoadResCString(kTextNotValidPathSpecifyValid);
  const size_t at = text.find("%s");
  if (at == std::string::npos) return text;
  return text.substr(0, at) + path + text.substr(at + 2);
}

std::string WithBackupExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Dots in folder names do not count: "/a.b/c" becomes "/a.b/c.vrk", while "/a/c.old" stays as it
  // is.
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  if (path.find('.', name) != std::string::npos) return path;
  return path + ".vrk";
}

namespace {

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

ExportPathStep CheckExportPath(const std::string& edit_text, bool from_browse) {
  ExportPathStep step;
  step.path = trimmed(edit_text);
  if (!IsValidExportPath(step.path)) {
    step.text = InvalidExportPathText(step.path);
    return step;
  }
  // Done before the file checks, so that they look at the name the backup will get.
  step.path = WithBackupExtension(step.path);
  struct stat st {};
  // lstat looks at a link itself, so a link fails the S_ISREG test even when it leads to a regular
  // file.
  if (::lstat(step.path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      // A folder or anything else of that name can never take the backup.
      step.kind = ExportPathStep::kCannotCreate;
      step.text = "Could not create file " + step.path + ".";
      return step;
    }
    if (from_browse) {
      step.kind = ExportPathStep::kAccepted;
      return step;
    }
    step.kind = ExportPathStep::kAskOverwrite;
    step.text = step.path + " already exists.\nAre you sure you want to overwrite it?";
    return step;
  }
  // O_EXCL makes the open fail if something of that name has appeared since the lstat, so what is
  // unlinked below is the empty file made here.
  const int fd = ::open(step.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    (void)::close(fd);
    (void)::unlink(step.path.c_str());
    step.kind = ExportPathStep::kAccepted;
    return step;
  }
  if (step.path.rfind('/') == 0) {
    // In the root folder: there is no folder to make.
    step.kind = ExportPathStep::kCannotCreate;
    step.text = "Could not create file " + step.path + ".";
    return step;
  }
  step.kind = ExportPathStep::kAskFolders;
  step.text = "One or more of the specified folders does not exist.\nWould you like to create them?";
  return step;
}

bool CreateExportFolders(const std::string& path, std::string* error) {
  std::error_code ec;
  const fs::path folder = fs::path(path).parent_path();
  fs::create_directories(folder, ec);
  // create_directories also returns false for a folder that was already there, so its result is
  // not used; ec and the folder itself decide.
  if (!ec && fs::is_directory(folder, ec)) return true;
  if (error) {
    *error =
        "One or more directories could not be created. \nPlease make sure there is no file with the same name as "
        "a folder that needs to be created.";
  }
  return false;
}

// ---- The import file ----

ImportFileStep PrepareImportFile(const std::string& backup, const std::string& temp_folder,
                                 const std::function<void()>& clean_up) {
  ImportFileStep step;
  const std::string invalid = "\"" + backup + "\": invalid backup file.\nPlease choose a valid file.";
  std::error_code ec;
  if (backup.empty() || !fs::is_regular_file(backup, ec)) {
    step.text = "\"" + backup + "\" is not a valid backup file.\nPlease select a valid file.";
    return step;
  }
  const fs::path temp(temp_folder);
  const fs::path import = temp / "Import";
  // ec is kept for the test after the clearing; DeleteImportFiles works with an error code of its
  // own and does not overwrite it.
  fs::create_directories(import, ec);
  // What an earlier backup left there is not this backup's.
  (void)DeleteImportFiles(import.string());
  if (ec || PackageExtract(backup, import.string() + "/") != 1) {
    fs::remove_all(import, ec);
    step.text = invalid;
    return step;
  }
  const fs::path unpacked = import / "export.dat";
  const fs::path copy = temp / "export.dat";
  struct stat st {};
  // lstat turns away a link unpacked as export.dat, which copy_file would follow.
  if (::lstat(unpacked.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      !fs::copy_file(unpacked, copy, fs::copy_options::overwrite_existing, ec)) {
    fs::remove_all(import, ec);
    step.text = invalid;
    return step;
  }
  // Runs after the copy is made: the categories are read from the copy, and the unpacked files may
  // be gone by then.
  if (clean_up) clean_up();
  const auto ini = IniTreeDb::Load(copy.string());
  if (!ini) {
    step.text = invalid;
    return step;
  }
  step.backup_mask = BackupMaskOf(*ini);
  step.ok = true;
  return step;
}

int DeleteImportFiles(const std::string& import_folder) {
  int removed = 0;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(import_folder, ec);
  if (ec || root.empty() || !root.is_absolute()) return 0;
  std::vector<fs::path> files;
  // Links are not followed: a link to a folder outside is never walked.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_regular_file follows links, so a link to a file needs the second test. Paths are
    // collected here and removed after the walk, which keeps the iterator off folders that are
    // changing.
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
  }
  for (const auto& f : files) {
    if (fs::remove(f, ec)) ++removed;
  }
  return removed;
}

// ---- The server's job ----

std::string ExportRequestFailureText(int32_t result) {
  if (result == 1) return {};
  if (result == -1) {
    return "The import/export process failed. Could not find the process executable file.\n";
  }
  return "Export failed.";
}

std::string ImportRequestFailureText(int32_t result) {
  if (result == 1 || result == -12) return {};
  if (result == kImportCopyPathTooLong) {
    return "Import failed.\nThe console's folder path is too long for the server (at most " +
           std::to_string(kMaxImportCopyPath) + " characters).";
  }
  return "Import failed.";
}

}  // namespace vr::console
