// The category table and the walk of a category's files (see the header).
#include "tools/impexp/categories.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/base/file_util.h"

namespace vr::impexp {
namespace {

namespace fs = std::filesystem;

// Holds the fixed table that ties each category bit to its files, folders and ini sections, and
// answers two questions from it: which of a category's files are present, and whether a path read
// from a backup belongs to it. category_files goes from the table to the disk, through walk for
// folders, while path_in_category works on the text alone and never looks at the disk. Both apply
// is_own_file below a folder, so a name left out when listing is refused there as well.
Place file(std::string path) { return Place{std::move(path), false, {}}; }
Place folder(std::string path, std::string left_out = {}) { return Place{std::move(path), true, std::move(left_out)}; }

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// A set-aside copy lies in the same folder as its original, so without this test a walk would list
// both.
bool is_own_file(std::string_view name) {
  return !ends_with(name, kBeforeImportSuffix) && !is_stale_temp_name(name);
}

// Every regular file below `root` (relative to `home`), `left_out` skipped.
bool walk(const std::string& home, const Place& p, std::vector<std::string>* out) {
  const fs::path root = fs::path(home) / p.path;
  std::error_code ec;
  // Takes the status of the entry itself without following it, so a root that is a link to a
  // folder is no directory and adds nothing.
  const fs::file_status st = fs::symlink_status(root, ec);
  if (ec || !fs::exists(st)) return true;  // no folder: nothing to carry
  if (!fs::is_directory(st)) return true;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const fs::path rel = it->path().lexically_relative(root);
    const fs::file_status s = it->symlink_status(ec);
    if (ec) return false;
    if (fs::is_directory(s)) {
      // Depth 0 limits this to a direct child of the root: with "report" left out, "Task
      // Results/report" is not entered but "Task Results/a/report" is.
      if (!p.left_out.empty() && it.depth() == 0 && rel == p.left_out) it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(s) || !is_own_file(it->path().filename().string())) continue;
    out->push_back(p.path + "/" + rel.generic_string());
  }
  return true;
}

// The cast matters where char is signed: bytes from 0x80 up would be negative, count as below 0x20
// and make UTF-8 names fail here.
bool plain_part(std::string_view part) {
  if (!is_safe_base_name(part)) return false;
  return std::none_of(part.begin(), part.end(), [](char c) {
    return c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

}  // namespace

// Built once, on the first call. export_settings keeps pointers to these entries, so they must
// stay in place. "scheduler.dat" stands under both 0x4 and 0x10, so a file can belong to two
// categories.
const std::vector<Category>& categories() {
  static const std::vector<Category> kTable = {
      {0x1, "Clients and group list", {file("machines.dat"), file("groups.dat")}, {}},
      {0x2, "Task Templates", {folder("Task Templates")}, {}},
      {0x4,
       "Active Tasks",
       {file("scheduler.dat"), file("activetasks.sav"), file("activetasks.dat"), folder("Pending Tasks")},
       {}},
      {0x8, "Task Results", {folder("Task Results", "report")}, {}},
      {0x10, "Scheduled Tasks", {file("scheduler.dat")}, {}},
      {0x20, "Alerts", {folder("Alerts")}, {}},
      {0x40, "Email Settings", {}, {"Alert"}},
      {0x80, "Reports", {folder("Task Results/report")}, {}},
      {0x100, "Password Settings", {}, {"Security"}},
      {0x400, "NetBuilder Settings", {}, {"NetFilters", "NetBuilder"}},
  };
  return kTable;
}

// With the table above this gives 0x5FF: no entry has 0x200.
uint32_t known_category_bits() {
  uint32_t bits = 0;
  for (const Category& c : categories()) bits |= c.bit;
  return bits;
}

// On false, `out` may hold part of the list and must not be used.
bool category_files(const std::string& home, const Category& c, std::vector<std::string>* out) {
  out->clear();
  for (const Place& p : c.places) {
    if (p.folder) {
      if (!walk(home, p, out)) return false;
      continue;
    }
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(fs::path(home) / p.path, ec))) out->push_back(p.path);
  }
  // Directory iteration has no fixed order; sorting makes the list, and the member numbers the
  // export derives from it, repeatable.
  std::sort(out->begin(), out->end());
  return true;
}

bool path_in_category(const Category& c, std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = relative.find('/', start);
    const std::string_view part = relative.substr(start, end == std::string_view::npos ? end : end - start);
    // After a trailing '/', `start` equals the size, where substr is still valid and gives an
    // empty part, which is tested like the others.
    if (!plain_part(part)) return false;
    parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!is_own_file(parts.back())) return false;
  for (const Place& p : c.places) {
    if (!p.folder) {
      if (relative == p.path) return true;
      continue;
    }
    // The '/' in the prefix keeps "Alerts2/x" from matching the folder "Alerts".
    const std::string prefix = p.path + "/";
    if (relative.size() <= prefix.size() || relative.substr(0, prefix.size()) != prefix) continue;
    if (!p.left_out.empty()) {
      const std::string skipped = prefix + p.left_out + "/";
      // Goes on to the next place instead of refusing, as another place may still match. For 0x8,
      // "Task Results/report/a" is skipped here while "Task Results/report.txt" is accepted.
      if (relative.substr(0, skipped.size()) == skipped) continue;
    }
    return true;
  }
  return false;
}

}  // namespace vr::impexp
