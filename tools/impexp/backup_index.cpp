// Writing and reading export.dat (see the header).
#include "tools/impexp/backup_index.h"

#include <cstdio>
#include <utility>

#include "common/base/peer_text.h"
#include "common/ini/ini_tree.h"

namespace vr::impexp {

// Pads to at least four digits, so 7 gives "0007" and 10000 gives "10000".
std::string file_key(size_t n) {
  char key[16];
  std::snprintf(key, sizeof key, "%04zu", n);
  return key;
}

std::string member_key(size_t n) { return "Member" + file_key(n); }

// The number alone keeps names apart, so the fallback can drop `base`. With four digits and the
// dash taking 5 bytes, a base of up to 59 bytes is kept.
std::string member_name_for(size_t n, const std::string& base) {
  const std::string number = file_key(n);
  if (number.size() + 1 + base.size() <= 64) return number + "-" + base;
  return number + ".dat";
}

bool write_index(IniTreeDb& index, std::vector<IndexedCategory>& listed,
                 const std::function<void(std::string_view)>& log) {
  // The explicit length 3 keeps the NUL in the search set; without it the view would end before
  // it.
  const auto on_one_line = [](const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
  };
  for (IndexedCategory& c : listed) {
    // Erasing comes before numbering, so the keys run without a gap; read_index_category stops at
    // the first missing one.
    std::erase_if(c.files, [&](const IndexedFile& f) {
      if (on_one_line(f.relative) && on_one_line(f.member)) return false;
      log("impexp: \"" + printable_text(f.relative) + "\" cannot be named in " + kIndexMemberName +
          " and is left out");
      return true;
    });
    std::vector<std::pair<std::string, std::string>> keys;
    for (size_t i = 0; i < c.files.size(); ++i) {
      keys.emplace_back(file_key(i), c.files[i].relative);
      keys.emplace_back(member_key(i), c.files[i].member);
    }
    if (!c.settings_member.empty()) keys.emplace_back("Settings", c.settings_member);
    // On failure, sections added for earlier categories stay in `index`.
    if (index.AddNewKeys(c.category->section, keys) != 1) return false;
  }
  return true;
}

std::optional<IndexedCategory> read_index_category(const IniTreeDb& index, const Category& c) {
  if (!index.HasSection(c.section)) return std::nullopt;
  IndexedCategory out;
  // Points at the caller's `c`, which must outlive the result.
  out.category = &c;
  for (size_t i = 0;; ++i) {
    IndexedFile f;
    if (index.GetValue(c.section, file_key(i), f.relative) != 1) break;
    // A file without a member key is still listed, with an empty member name.
    if (index.GetValue(c.section, member_key(i), f.member) != 1) f.member.clear();
    out.files.push_back(std::move(f));
  }
  std::string settings;
  if (index.GetValue(c.section, "Settings", settings) == 1) out.settings_member = settings;
  return out;
}

}  // namespace vr::impexp
