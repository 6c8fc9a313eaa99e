// The import (see the header): check the whole backup, then replace.
#include "tools/impexp/settings_import.h"

#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "common/base/confine.h"
#include "common/base/file_util.h"
#include "common/ini/ini_text.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "server/core/server_settings.h"
#include "tools/impexp/backup_index.h"
#include "tools/impexp/categories.h"
#include "tools/impexp/file_replacement.h"

namespace vr::impexp {
namespace {

namespace fs = std::filesystem;

// A chosen category as the backup brings it, checked.
struct Planned {
  // Keeps each member name beside its live path, so the write step can pair f.member in
  // Temp/Import with f.relative under home.
  IndexedCategory listed;
  std::unique_ptr<IniTreeDb> settings;  // its sections, when it carries any
};

// Checks one chosen category of the backup. 1 sound; kImportRefused otherwise.
int32_t check_category(const std::string& home, const std::string& real_home, const std::string& unpacked,
                       Planned& p, const LogFn& log) {
  const Category& c = *p.listed.category;
  // Both tests are needed: Alerts/00000005.alert lies in its category's place by name, yet must be
  // refused when home's Alerts folder is a symlink leading out, which only shows on disk.
  for (const IndexedFile& f : p.listed.files) {
    if (!path_in_category(c, f.relative) || !path_stays_inside(home, real_home, f.relative)) {
      log("impexp: refused: \"" + c.section + "\" names " + f.relative);
      return kImportRefused;
    }
  }
  // Sound, with p.settings left null. If the category owns sections, the replacement step then
  // deletes them and adds nothing.
  if (p.listed.settings_member.empty()) return 1;
  if (c.ini_sections.empty()) {
    log("impexp: refused: \"" + c.section + "\" carries no settings");
    return kImportRefused;
  }
  p.settings = IniTreeDb::Load(path_join(unpacked, p.listed.settings_member));
  if (!p.settings) {
    log("impexp: refused: the settings of \"" + c.section + "\" cannot be read");
    return kImportRefused;
  }
  for (const std::string& name : p.settings->SectionNames()) {
    bool own = false;
    // A single foreign section refuses the whole import: for "Email Settings", [Alert] matches and
    // the loop goes on, then [Security] matches nothing and ends it.
    for (const std::string& s : c.ini_sections) own = own || ini_text::iequals(s, name);
    if (!own) {
      log("impexp: refused: the settings of \"" + c.section + "\" hold [" + name + "]");
      return kImportRefused;
    }
  }
  return 1;
}

}  // namespace

// Until the FileReplacement is made only Temp/Import is written, so an early return has nothing to
// put back. After that each failure has to call roll_back before returning, and commit waits until
// vrserver.ini is changed.
int32_t import_settings(const std::string& home, uint32_t mask, const LogFn& log) {
  const std::string temp = path_join(home, "Temp");
  const std::string archive = path_join(temp, "import.vrk");
  const std::string unpacked = path_join(temp, "Import");
  const std::string real_home = real_folder(home);

  std::vector<PackedMemberInfo> members;
  if (PackageList(archive, &members) != 1) {
    log("impexp: " + archive + " is missing or damaged");
    return kImportNoArchive;
  }
  // The index refers to members by name alone, so a repeated name would leave it unclear which
  // bytes are meant. The set is used again below to match the index against the archive.
  std::set<std::string> names;
  for (const auto& m : members) {
    if (!names.insert(m.header.name).second) {
      log("impexp: refused: the member " + m.header.name + " is there twice");
      return kImportRefused;
    }
  }
  std::error_code ec;
  fs::remove_all(unpacked, ec);
  fs::create_directories(unpacked, ec);
  // The unpacked copy is not kept: it may hold the password settings.
  struct Cleanup {
    // Declared before the extraction, so a half-unpacked copy goes too, whichever return is taken.
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::string dir;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } cleanup{unpacked};
  if (ec || PackageExtract(archive, unpacked) != 1) {
    log("impexp: " + archive + " cannot be unpacked");
    return kImportNoArchive;
  }
  auto index = names.count(kIndexMemberName) ? IniTreeDb::Load(path_join(unpacked, kIndexMemberName)) : nullptr;
  if (!index) {
    log("impexp: the backup has no readable export.dat");
    return kImportNoIndex;
  }

  // Every member the index names must be there, and every member must be named.
  std::set<std::string> named = {kIndexMemberName};
  std::vector<Planned> plan;
  for (const Category& c : categories()) {
    auto listed = read_index_category(*index, c);
    if (!listed) continue;
    std::vector<std::string> used;
    for (const IndexedFile& f : listed->files) used.push_back(f.member);
    if (!listed->settings_member.empty()) used.push_back(listed->settings_member);
    for (const std::string& m : used) {
      if (names.count(m) == 0) {
        log("impexp: refused: \"" + c.section + "\" names the missing member " + m);
        return kImportRefused;
      }
      // Done for unchosen categories as well. Otherwise importing 0x21 from a backup of 0x4E3
      // would refuse the template members as unlisted.
      named.insert(m);
    }
    if (mask & c.bit) plan.push_back(Planned{std::move(*listed), nullptr});
  }
  for (const std::string& n : names) {
    if (named.count(n) == 0) {
      log("impexp: refused: the member " + n + " is not listed");
      return kImportRefused;
    }
  }
  // Paths and settings are checked for the chosen categories only, and for all of them before the
  // first file is touched.
  for (Planned& p : plan) {
    if (const int32_t rc = check_category(home, real_home, unpacked, p, log); rc != 1) return rc;
  }
  if (plan.empty()) {
    log("impexp: no chosen category is in the backup");
    return kImportNothing;
  }

  // One object spans all categories, so a failure in the second also undoes the first.
  FileReplacement files(home, log);
  for (const Planned& p : plan) {
    const Category& c = *p.listed.category;
    std::vector<std::string> present;
    // The files present now are set aside even if the backup lacks them, which is what replaces
    // the category whole. The && chain stops at the first failure, so nothing more is written
    // before the roll back.
    bool ok = category_files(home, c, &present) && files.set_aside(present);
    for (const IndexedFile& f : p.listed.files) ok = ok && files.write(f.relative, path_join(unpacked, f.member));
    if (!ok) {
      log("impexp: \"" + c.section + "\" could not be replaced; every file is put back");
      files.roll_back();
      return kImportFilesFailed;
    }
    log("impexp: \"" + c.section + "\": " + std::to_string(p.listed.files.size()) + " file(s) in place");
  }

  // The sections, all in one reload-change-save of vrserver.ini.
  bool sections_ok = true;
  bool any_sections = false;
  // When no chosen category owns sections, vrserver.ini is not opened, so its state cannot fail a
  // files-only import.
  for (const Planned& p : plan) any_sections = any_sections || !p.listed.category->ini_sections.empty();
  if (any_sections) {
    server::ServerSettings settings(path_join(home, "vrserver.ini"), log);
    const int rc = settings.Change([&](IniTreeDb& ini) {
      for (const Planned& p : plan) {
        for (const std::string& name : p.listed.category->ini_sections) {
          (void)ini.DeleteSection(name);
          if (!p.settings) continue;
          std::vector<std::pair<std::string, std::string>> keys;
          for (const auto& k : p.settings->SectionKeys(name)) {
            std::string value = k.raw_value;
            // Strips one pair of quotes: a 23-character raw "Hello from the server" becomes the 21
            // characters inside. The size test matters because a lone quote is both front and
            // back.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            keys.emplace_back(k.key, value);
          }
          if (!keys.empty() && ini.AddNewKeys(name, keys) != 1) sections_ok = false;
        }
      }
      return sections_ok;
    });
    if (rc != 1 || !sections_ok) {
      log("impexp: vrserver.ini could not be changed; every file is put back");
      files.roll_back();
      return kImportSettingsFailed;
    }
  }
  (void)files.commit();
  log("impexp: import done");
  return kImportDone;
}

}  // namespace vr::impexp
