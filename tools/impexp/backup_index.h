// "export.dat", the table of contents of a settings backup (an ini tree), and
// the member names of the backup's other members.
//
// One section per category carried, named as the category table says; in it:
//   "%04d" (from 0000 up to the first missing key)  a file's path relative to
//          the server folder, '/'-separated
//   "Member%04d"   the backup member holding that file
//   "Settings"     the member holding the category's vrserver.ini sections
//                  (an ini text of those sections only)
// A backup member may hold a file of several categories (scheduler.dat in
// "Active Tasks" and "Scheduled Tasks" is stored once per category, under a
// member name of its own).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/impexp/categories.h"

namespace vr {
class IniTreeDb;
}

namespace vr::impexp {

inline constexpr const char* kIndexMemberName = "export.dat";

struct IndexedFile {
  std::string relative;  // path in the server folder
  std::string member;    // member name in the backup
};

// One category as export.dat lists it.
struct IndexedCategory {
  const Category* category = nullptr;
  std::vector<IndexedFile> files;
  std::string settings_member;  // empty: no ini sections carried
};

// The key names of the n-th file.
std::string file_key(size_t n);
std::string member_key(size_t n);

// A unique member name for the n-th member (counted from 1) holding a file
// named `base`: "%04d-<base>" while that fits 64 bytes, else "%04d.dat".
std::string member_name_for(size_t n, const std::string& base);

// Writes the sections of `listed` into `index` (a new ini tree). A file whose
// path or member name cannot be written on one line of the index (a line end
// or a NUL in it) is taken out of `listed` with a line to `log` instead of
// failing the whole export, so that the archive carries exactly what the index
// names. False when the index cannot be written at all.
[[nodiscard]] bool write_index(IniTreeDb& index, std::vector<IndexedCategory>& listed,
                               const std::function<void(std::string_view)>& log);

// Reads the category `c` from a loaded export.dat; nullopt when its section is
// not there. Values are taken as they stand; the caller checks them.
std::optional<IndexedCategory> read_index_category(const IniTreeDb& index, const Category& c);

}  // namespace vr::impexp
