// The categories of a settings backup: what each one carries from the server
// folder, and where an import may put what a backup lists.
//
// A category is named in "export.dat" by its section name and carries files
// (single files of the server folder, or every regular file below a folder of
// it) and whole sections of vrserver.ini:
//
//   0x1   "Clients and group list"  machines.dat, groups.dat
//   0x2   "Task Templates"          every file of "Task Templates/"
//   0x4   "Active Tasks"            scheduler.dat, activetasks.sav, activetasks.dat,
//                                   "Pending Tasks/"
//   0x8   "Task Results"            "Task Results/" without "report/"
//   0x10  "Scheduled Tasks"         scheduler.dat
//   0x20  "Alerts"                  "Alerts/" (alert files, alert.count)
//   0x40  "Email Settings"          [Alert]
//   0x80  "Reports"                 "Task Results/report/"
//   0x100 "Password Settings"       [Security]
//   0x400 "NetBuilder Settings"     [NetFilters], [NetBuilder]
//
// Files are named by their path relative to the server folder, with '/'.
// Symbolic links, the copies an import sets aside ("*.before-import") and
// the temporary files of an interrupted save are no files of a category.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vr::impexp {

struct Place {
  std::string path;        // relative to the server folder
  bool folder = false;     // a folder: every regular file below it
  std::string left_out;    // a sub-folder of it that belongs elsewhere ("report")
};

struct Category {
  uint32_t bit = 0;
  std::string section;                    // its section in export.dat
  std::vector<Place> places;
  std::vector<std::string> ini_sections;  // whole sections of vrserver.ini
};

// Every category, in the order of their bits.
const std::vector<Category>& categories();
// The bits of every category together.
uint32_t known_category_bits();

// Suffix of the copies an import sets aside until its category is complete.
inline constexpr std::string_view kBeforeImportSuffix = ".before-import";

// The files of `c` present in the server folder `home`, relative, sorted.
// A folder that cannot be listed gives false.
[[nodiscard]] bool category_files(const std::string& home, const Category& c,
                                  std::vector<std::string>* out);

// Whether `relative` (as read from a backup) is a sound path inside one of the
// category's places: '/'-separated plain names (no "..", ".", empty part, '\',
// ':' or control byte), not absolute, and either one of its files or below one
// of its folders (and not below the folder left out).
[[nodiscard]] bool path_in_category(const Category& c, std::string_view relative);

}  // namespace vr::impexp
