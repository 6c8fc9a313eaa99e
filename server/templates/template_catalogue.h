// taskstemplates.dat: the catalogue of the server's task templates that the
// console reads (request 8182). An ini tree:
//
//   [Template<n>]  n = 0, 1, ... per ".tsi" file in the folder search's order; a
//                  template that cannot be loaded uses up its n and writes nothing.
//     TaskType     [Task] Type          when present
//     TaskName     [Task] Name          when present
//     Icon_bmp, List_bmp, Context_bmp   the [Task] keys of those names, when present
//     ScriptName   [Script] Name        when present, and then
//     FileName     the template's full path
//     GroupName    [Display] Group      when present
//   [Dependencies] "0000", "0001", ...  full paths of the bitmap files the
//                  templates name, numbered without gaps, so a task package
//                  built from the catalogue carries every one of them
//   [Templates]    Files = the number of ".tsi" files found
//
// Only bitmaps that are plain file names inside the templates folder and exist
// there are listed as dependencies (a missing one would fail the whole
// package); the console finds bitmaps by their names, not by key numbers.
#pragma once

#include <string>

namespace vr::templates {

// Writes the catalogue of `templates_dir` to `catalogue_path` (atomically).
// 0 written; -1 the file cannot be created.
[[nodiscard]] int WriteTaskTemplatesCatalogue(const std::string& templates_dir,
                                              const std::string& catalogue_path);

}  // namespace vr::templates
