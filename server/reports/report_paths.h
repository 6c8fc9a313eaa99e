// Names that the console gives for reports and report folders, confined to the
// report folder: a report is "name" (in the report folder itself) or
// "folder/name" (one level of sub-folders), a folder is one plain name. No
// "..", no absolute path, no control byte (a line end would break every list
// that names the file), and no symbolic link that leads out of the report
// folder. Both '/' and '\' separate a folder from a name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vr::reports {

// The full path of a report named relative to the report folder; nullopt when
// the name is refused.
std::optional<std::string> report_file_path(const std::string& report_dir, std::string_view relative);

// The full path of the report sub-folder `name`; "default" (any case) names the
// report folder itself when `allow_default` is set. nullopt when refused.
std::optional<std::string> report_folder_path(const std::string& report_dir, std::string_view name,
                                              bool allow_default);

// The task template's results folder below "Task Results" (one plain name).
std::optional<std::string> template_results_path(const std::string& results_dir, std::string_view template_name);

// The names of `folder` that match `pattern` (case-insensitive wildcard), sorted
// case-insensitively: regular files, or sub-folders when `folders` is set ("."
// and ".." left out).
std::vector<std::string> list_folder(const std::string& folder, const char* pattern, bool folders);

}  // namespace vr::reports
