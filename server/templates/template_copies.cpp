// Template copies, script renames and the next copy number (see template_copies.h).
#include "server/templates/template_copies.h"

#include <strings.h>

#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/confine.h"
#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/packed/template_files.h"
#include "common/port/files.h"
#include "common/port/find.h"
#include "common/port/last_error.h"
#include "common/proto/template_payloads.h"

namespace vr::templates {
namespace {

namespace fs = std::filesystem;

constexpr size_t kScriptNameField = 255;  // at most 254 bytes of a copy's script name

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The size must exceed 4, so a bare ".tsi" with nothing before it is refused, while "X.TSI" passes
// because case is ignored.
bool ends_with_tsi(std::string_view name) {
  return name.size() > 4 && iequals(name.substr(name.size() - 4), ".tsi");
}

// One line of text: not empty, no control characters.
bool is_plain_name(std::string_view name) {
  if (name.empty()) return false;
  // Reading the bytes as unsigned keeps those from 0x80 up, as in UTF-8 names, above the 0x20
  // limit; as negative signed values they would count as control characters.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The names of the folder listing for `pattern`; nullopt when the folder cannot
// be read (a folder without a match gives an empty list).
std::optional<std::vector<std::string>> list_names(const std::string& pattern) {
  std::vector<std::string> names;
  QFindContext* f = q_fs_find_first(pattern.c_str());
  if (f == nullptr) {
    // A null handle stands for two outcomes, and the last error tells them apart: no match means
    // every copy name is free, anything else means nothing is known about the folder.
    if (q_get_last_error() == Q_ERROR_FILE_NOT_FOUND) return names;
    return std::nullopt;
  }
  // The first entry comes with the handle itself, so it is read before the search is advanced.
  do {
    const char* name = q_fs_find_name(f);
    if (name != nullptr && std::string_view(name) != "." && std::string_view(name) != "..") {
      names.emplace_back(name);
    }
  } while (q_fs_find_next(f) == 1);
  (void)q_fs_find_close(f);
  return names;
}

// Removes what a failed copy made.
void remove_all(const std::vector<std::string>& made) {
  std::error_code ec;
  // The error_code overload does not throw on a file it cannot remove, so the loop still gets to
  // the remaining ones.
  for (const std::string& p : made) fs::remove(p, ec);
}

// Records each file in `made` as soon as it exists and then simply returns on failure;
// CopyTemplate does the removal. `made` belongs to the caller so that the list also survives an
// exception thrown from here.
int32_t copy_template(const std::string& path, const std::string& name, std::vector<std::string>& made) {
  const FreeName copy = FindFreeTemplateName(path);
  if (copy.status == FreeNameStatus::kNone) return kCopyNoFreeName;
  if (copy.status != FreeNameStatus::kFound) return kCopyFileFailed;
  if (q_fs_copy(path.c_str(), copy.path.c_str()) != 1) return kCopyFileFailed;
  made.push_back(copy.path);

  auto tsi = IniTreeDb::Load(copy.path);
  if (!tsi) return kCopyNotLoadable;
  // Relies on `path` holding a slash: "/t/Scan.tsi" gives "/t".
  const std::string folder = path.substr(0, static_cast<size_t>(LastIndexOfChar(path, '/')));
  const std::string script = name.substr(0, fit_text_length(name, kScriptNameField));
  if (tsi->SetValue("Script", "Name", script) != 1 ||
      tsi->SetValue("Task", "Template", std::string(base_name(copy.path))) != 1) {
    return kCopyFileFailed;
  }
  for (const char* key : kTemplateBitmapKeys) {
    std::string value;
    // A template need not name every bitmap; a missing or empty key is left as it is and nothing
    // is copied for it.
    if (tsi->GetValue("Task", key, value) != 1 || value.empty()) continue;
    // The bitmap lies beside the template: a value that is not a plain name is refused.
    if (!is_safe_base_name(value) || value.find(':') != std::string::npos) return kCopyFileFailed;
    const std::string bitmap = path_join(folder, value);
    // The folder is listed afresh for each bitmap, so its number is independent of the template's
    // and of earlier bitmaps. If two keys both name scan.bmp, the first gets scan_1.bmp and the
    // second, now seeing that file, scan_2.bmp.
    const FreeName bmp = FindFreeFileName(bitmap, "bmp");
    if (bmp.status != FreeNameStatus::kFound) return kCopyFileFailed;
    std::error_code ec;
    // With copy_options::none an existing target is an error, so a file that took the name since
    // the listing is not overwritten.
    if (!IsPlainRegularFile(bitmap) || !fs::copy_file(bitmap, bmp.path, fs::copy_options::none, ec)) {
      return kCopyFileFailed;
    }
    made.push_back(bmp.path);
    if (tsi->SetValue("Task", key, std::string(base_name(bmp.path))) != 1) return kCopyFileFailed;
  }
  // Saved after the last bitmap, when every key already holds its new name. Save reports success
  // as 0, unlike SetValue and GetValue with 1.
  if (tsi->Save() != 0) return kCopyFileFailed;
  return copy.number;
}

}  // namespace

// The -1 sorts below every real position, which lets callers compare two results directly, as
// FindFreeFileName does with dot and slash.
int LastIndexOfChar(std::string_view text, char c) {
  const size_t at = text.rfind(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

FreeName FindFreeFileName(const std::string& path, std::string_view extension) {
  FreeName out;
  const int slash = LastIndexOfChar(path, '/');
  const int dot = LastIndexOfChar(path, '.');
  // Covers a name with neither character (-1 <= -1) and a dot that belongs to a folder: in
  // "/a.b/Scan" the dot is at 2 and the slash at 4. `out` still has its default status kNone here.
  if (dot <= slash) return out;  // no extension: no copy name
  const std::string folder = slash < 0 ? std::string(".") : path.substr(0, static_cast<size_t>(slash));
  const std::string base = path.substr(0, static_cast<size_t>(dot));
  const auto names = list_names(path_join(folder, "*." + std::string(extension)));
  if (!names) {
    out.status = FreeNameStatus::kListFailed;
    return out;
  }
  // The lowest free digit wins, so a gap is filled before higher numbers are tried. Nothing is
  // created, so the name is free only as of the listing above.
  for (int i = 1; i <= 9; ++i) {
    const std::string candidate = base + "_" + std::to_string(i) + "." + std::string(extension);
    const std::string_view own = base_name(candidate);
    bool taken = false;
    for (const std::string& n : *names) {
      if (iequals(n, own)) {
        taken = true;
        break;
      }
    }
    if (!taken) {
      out.status = FreeNameStatus::kFound;
      out.path = candidate;
      out.number = i;
      return out;
    }
  }
  return out;
}

FreeName FindFreeTemplateName(const std::string& path) { return FindFreeFileName(path, "tsi"); }

// Checks the spelling of the name first and the file system second, and returns a path rebuilt
// from `templates_dir` and the bare name, so callers never open the path as the request spelled
// it.
std::optional<std::string> ConfineTemplatePath(const std::string& templates_dir, std::string_view path) {
  const int cut = LastIndexOfChar(path, '/');
  // Refuses a bare name (-1) and a file directly under "/" (0).
  if (cut <= 0) return std::nullopt;
  const std::string_view name = path.substr(static_cast<size_t>(cut) + 1);
  if (!is_safe_base_name(name) || !ends_with_tsi(name)) return std::nullopt;
  // Resolved, the path must name an entry directly in the resolved folder (and
  // be no symlink itself).
  const std::string root = real_folder(templates_dir);
  if (root.empty()) return std::nullopt;
  const auto real = confine_real_path(std::string(path), root);
  // In a direct entry the last slash sits right after the root. With root "/srv/t" (6 characters),
  // "/srv/t/Scan.tsi" has it at 6 and passes; "/srv/t/Sub/In.tsi" has it at 10 and is refused.
  if (!real || LastIndexOfChar(*real, '/') != static_cast<int>(root.size())) return std::nullopt;
  return path_join(templates_dir, name);
}

int32_t CopyTemplate(const std::string& path, const std::string& name) {
  // Declared outside the try block so that the files already made can still be removed after a
  // bad_alloc.
  std::vector<std::string> made;
  int32_t rc = kCopyNoMemory;
  try {
    rc = copy_template(path, name, made);
  } catch (const std::bad_alloc&) {
    rc = kCopyNoMemory;
  }
  // Only 1 to 9 mean a finished copy; for 0 the list is empty and the call does nothing.
  if (rc < 1 || rc > 9) remove_all(made);
  return rc;
}

int32_t CopyTaskTemplate(const std::string& templates_dir, std::span<const uint8_t> data) {
  const auto req = proto::decode_template_name_request(data, proto::kTemplateCopyDigits);
  if (!req || !is_plain_name(req->name)) return kCopyRefused;
  const auto path = ConfineTemplatePath(templates_dir, req->path);
  // The last check before anything is written: later failures answer with CopyTemplate's codes
  // instead of -1.
  if (!path || !IsPlainRegularFile(*path)) return kCopyRefused;
  return CopyTemplate(*path, req->name);
}

// Edits the template in place, with wider length fields than a copy request. The name is stored as
// decoded, without the cut that copy_template applies.
int32_t RenameTemplateScript(const std::string& templates_dir, std::span<const uint8_t> data) {
  const auto req = proto::decode_template_name_request(data, proto::kTemplateRenameDigits);
  if (!req || !is_plain_name(req->name)) return 0;
  const auto path = ConfineTemplatePath(templates_dir, req->path);
  if (!path) return 0;
  auto tsi = IniTreeDb::Load(*path);
  if (!tsi || tsi->SetValue("Script", "Name", req->name) != 1) return 0;
  return tsi->Save() == 0 ? 1 : 0;
}

int32_t NextTemplateCopyNumber(const std::string& templates_dir, std::span<const uint8_t> data) {
  const auto* p = reinterpret_cast<const char*>(data.data());
  // An empty span may carry a null pointer, which memchr must not be given even for zero bytes.
  const void* nul = data.empty() ? nullptr : std::memchr(p, 0, data.size());
  // The path ends at the first NUL and anything after it is ignored; without a NUL all the bytes
  // are the path.
  const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : data.size();
  const auto path = ConfineTemplatePath(templates_dir, std::string_view(p, n));
  if (!path) return kCopyRefused;
  const FreeName copy = FindFreeTemplateName(*path);
  switch (copy.status) {
    case FreeNameStatus::kFound:
      return copy.number;
    case FreeNameStatus::kNone:
      return 0;
    default:
      return kCopyRefused;
  }
}

}  // namespace vr::templates
