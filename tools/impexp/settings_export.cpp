// The export (see the header). The members are written from a staging folder
// "Temp/Export/" (export.dat and the ini sections) and from the files in place;
// the archive grows as "<name>.part" and is renamed when complete, so the
// console is never handed half an archive.
#include "tools/impexp/settings_export.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/random_token.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "tools/impexp/backup_index.h"
#include "tools/impexp/categories.h"

namespace vr::impexp {
namespace {

namespace fs = std::filesystem;

// "Temp/export-YYYYMMDD-HHMMSS-<random>.vrk" (UTC), with "-N" when that exists.
// The random part keeps a stranger from finding the backup by trying names.
std::string archive_path(const std::string& temp, std::time_t now) {
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[64];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  // The time stamp takes 15 characters, as in "20240131-235959", so 49 bytes are left for the
  // dash, the token and the final zero. snprintf would cut a longer token short, not write past
  // the buffer.
  std::snprintf(stamp + n, sizeof stamp - n, "-%s", random_hex_token().c_str());
  std::string path = path_join(temp, std::string("export-") + stamp + ".vrk");
  std::error_code ec;
  // The first name tried has no number and the next ends in "-2". When the check itself fails,
  // exists gives false and the loop ends with the current name.
  for (int n = 2; fs::exists(path, ec); ++n) {
    path = path_join(temp, std::string("export-") + stamp + "-" + std::to_string(n) + ".vrk");
  }
  return path;
}

// The text of the category's vrserver.ini sections that hold keys; "" when none.
std::string section_text(const IniTreeDb& ini, const Category& c) {
  std::string text;
  for (const std::string& name : c.ini_sections) {
    const auto keys = ini.SectionKeys(name);
    // A section without keys gets no header either, so a category whose sections are all empty
    // yields "" and no settings member.
    if (keys.empty()) continue;
    text += "[" + name + "]\n";
    for (const auto& k : keys) text += k.key + "\t= " + k.raw_value + "\n";
  }
  return text;
}

// Owns the staging folder for one export. The constructor clears what an earlier run left and
// makes the folder anew, and the destructor removes it on every way out of export_settings. It
// must therefore outlive the last `add`, which reads from it.
class Staging {
 public:
  explicit Staging(std::string dir) : dir_(std::move(dir)) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_, ec);
    ok_ = !ec;
  }
  ~Staging() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  std::string path(const std::string& name) const { return path_join(dir_, name); }

 private:
  std::string dir_;
  bool ok_ = false;
};

}  // namespace

// Works in three stages: collect what each chosen category holds, stage the index and the settings
// texts, then pack these and the files in place. Each failure returns one of the kExport codes
// instead of a path, so the caller has to tell the two apart.
std::string export_settings(const std::string& home, uint32_t mask, std::time_t now, const LogFn& log) {
  const std::string temp = path_join(home, "Temp");
  std::unique_ptr<IniTreeDb> ini;
  bool ini_needed = false;
  // The ini file is loaded only if a chosen category has sections in it. A mask of 0x1 thus
  // exports even when vrserver.ini cannot be read, while 0x41 fails.
  for (const Category& c : categories()) ini_needed = ini_needed || ((mask & c.bit) && !c.ini_sections.empty());
  if (ini_needed) {
    ini = IniTreeDb::Load(path_join(home, "vrserver.ini"));
    if (!ini) {
      log("impexp: vrserver.ini cannot be read");
      return kExportUnreadable;
    }
  }

  // What goes in: the listed categories, with a member name for every file.
  std::vector<IndexedCategory> listed;
  // Runs parallel to `listed`: both grow together, after the check for an empty category, so one
  // index serves both.
  std::vector<std::string> section_texts;  // per listed category
  size_t members = 0;
  for (const Category& c : categories()) {
    if ((mask & c.bit) == 0) continue;
    IndexedCategory entry;
    entry.category = &c;
    std::vector<std::string> files;
    if (!category_files(home, c, &files)) {
      log("impexp: the files of \"" + c.section + "\" cannot be listed");
      return kExportUnreadable;
    }
    for (const std::string& rel : files) {
      // The number runs on across categories and starts at 1. With mask 0x14, "scheduler.dat" is
      // listed twice and each entry gets its own number.
      entry.files.push_back({rel, member_name_for(++members, std::string(base_name(rel)))});
    }
    std::string text = ini ? section_text(*ini, c) : std::string();
    if (!text.empty()) entry.settings_member = member_name_for(++members, "vrserver.ini");
    // An empty category has used no number by this point, so leaving it out makes no gap.
    if (entry.files.empty() && text.empty()) {
      log("impexp: \"" + c.section + "\" is empty and left out");
      continue;
    }
    log("impexp: \"" + c.section + "\": " + std::to_string(entry.files.size()) + " file(s)" +
        (text.empty() ? "" : " and its settings"));
    listed.push_back(std::move(entry));
    section_texts.push_back(std::move(text));
  }
  // Checked before any folder is made, so an export with nothing in it, or a mask of unknown bits
  // only, leaves the disk untouched.
  if (listed.empty()) {
    log("impexp: nothing to export");
    return kExportNothing;
  }

  std::error_code ec;
  // The error is not looked at here: Staging makes its folder below this one, so a failure shows
  // in staging.ok().
  fs::create_directories(temp, ec);
  Staging staging(path_join(temp, "Export"));
  auto index = IniTreeDb::FromText(staging.path(kIndexMemberName), "");
  // The order counts: each test runs only if those before it passed, so write_index never gets a
  // null index and Save never runs on an index that was not filled.
  if (!staging.ok() || !index || !write_index(*index, listed, log) || index->Save() != 0) {
    log("impexp: export.dat cannot be written");
    return kExportNotWritten;
  }
  for (size_t i = 0; i < listed.size(); ++i) {
    if (section_texts[i].empty()) continue;
    if (!write_file_atomic(staging.path(listed[i].settings_member), section_texts[i])) {
      log("impexp: the settings of \"" + listed[i].category->section + "\" cannot be written");
      return kExportNotWritten;
    }
  }

  const std::string archive = archive_path(temp, now);
  // Lies in the same folder as the final name, so the rename stays within one file system and
  // needs no copying.
  const std::string part = archive + ".part";
  std::FILE* out = PackageOpen(part, kPackageNew);
  if (!out) {
    log("impexp: " + archive + " cannot be created");
    return kExportNotWritten;
  }
  const char* failure = nullptr;
  auto add = [&](const std::string& file, const std::string& member) {
    // The first failure is kept and turns every later call into a no-op, so the loops below need
    // no checks of their own.
    if (failure) return;
    const int rc = PackageAddFileAs(out, file, member);
    if (rc == 1) return;
    // -1 means the source could not be read; any other value except 1 counts as a failure to write
    // the archive.
    failure = rc == -1 ? kExportUnreadable : kExportNotWritten;
    log("impexp: " + file + (rc == -1 ? " cannot be read" : " cannot be added to the archive"));
  };
  add(staging.path(kIndexMemberName), kIndexMemberName);
  for (const IndexedCategory& c : listed) {
    for (const IndexedFile& f : c.files) add(path_join(home, f.relative), f.member);
    if (!c.settings_member.empty()) add(staging.path(c.settings_member), c.settings_member);
  }
  // Closed even after a failure, so the stream is released. The rename comes after it, because a
  // failed close may mean that the archive is incomplete.
  const bool closed = PackageClose(out) == 1;
  if (!failure && !closed) failure = kExportNotWritten;
  if (!failure && std::rename(part.c_str(), archive.c_str()) != 0) failure = kExportNotWritten;
  if (failure) {
    // Covers a failed add, close or rename alike, so no partial archive is meant to stay behind.
    fs::remove(part, ec);
    return failure;
  }
  log("impexp: archive written: " + archive);
  return archive;
}

}  // namespace vr::impexp
