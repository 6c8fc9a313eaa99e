// A report's header as the report lists and the report view show it, read from
// the report file alone: its description, its template, its period and its size.
//
// The template is named by its file in the console's "Task Templates/" folder;
// its display text is the template's own name (key Name of its [Script]
// section) followed by " (<file>)" when that file can be read, else the bare
// file name. The file name comes from the report (server text): a name that is
// not a plain base name, or that leads out of the folder through a symbolic
// link, is shown bare and no file is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vr::console {

// The six texts of a report's header; each is "---" until it is read.
struct ReportHeaderTexts {
  std::string description = "---";
  std::string template_text = "---";  // "Name (file)" or the file name
  std::string start_date = "---";     // "MM/DD/YYYY"
  std::string end_date = "---";
  std::string size = "---";           // ReportSizeText of the file's size
  std::string template_file = "---";  // the report's Template as stored
};

// "%lu bytes" below 1024, "%lu KB" (size / 1024) below 1048576, else "%lu MB"
// (size / 1048576), integer division.
std::string ReportSizeText(uint64_t size);

// The size text of the file at `path`; "0 bytes" when it cannot be read.
std::string ReportFileSizeText(const std::string& path);

// The Name of [Script] of template `template_file` in `templates_folder` (a
// folder path ending in '/'); nullopt when the name is not a plain base name,
// leads out of the folder, or the template cannot be read or has no string Name.
std::optional<std::string> TemplateScriptName(const std::string& templates_folder,
                                              const std::string& template_file);

// Fills `out` from the report at `rep_path`: all six texts are first set to
// "---". Returns 1 when the report's [General] was read, else 0.
[[nodiscard]] int ReadReportHeader(const std::string& rep_path, const std::string& templates_folder,
                                   ReportHeaderTexts& out);

}  // namespace vr::console
