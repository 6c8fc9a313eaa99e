// The report-header reader and the size text.
#include "console/reports/report_header.h"

#include <sys/stat.h>

#include <cstdio>

#include "common/base/confine.h"
#include "common/ini/ini_document.h"
#include "console/reports/report_texts.h"

namespace vr::console {
namespace {

// Both kinds of slash are refused on every platform, and "." and ".." because they name folders
// rather than files.
bool plain_base_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// Shared by the template and report loads so that both read values under the same rule.
IniLoadOptions console_options() {
  IniLoadOptions options;
  options.rule = IniValueRule::kConsole;
  return options;
}

}  // namespace

// Division drops the remainder: 1536 gives "1 KB" and 1048575 gives "1023 KB". ParseSizeText reads
// these texts back for sorting, so the wording and the single blank must stay in step with it.
std::string ReportSizeText(uint64_t size) {
  char text[64];
  if (size < 1024) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(size));
  } else if (size < 1048576) {
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>(size / 1024));
  } else {
    std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(size / 1048576));
  }
  return text;
}

std::string ReportFileSizeText(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ReportSizeText(0);
  return ReportSizeText(static_cast<uint64_t>(st.st_size));
}

std::optional<std::string> TemplateScriptName(const std::string& templates_folder,
                                              const std::string& template_file) {
  if (!plain_base_name(template_file)) return std::nullopt;
  // The folder is resolved first so that the confinement check below compares against its real
  // path.
  const std::string root = real_folder(templates_folder);
  if (root.empty()) return std::nullopt;
  const auto real = confine_real_path(root + "/" + template_file, root);
  if (!real) return std::nullopt;
  IniDocument doc;
  // Loads the path that was checked, not the joined name, so a link is not followed a second time
  // from the unresolved name.
  if (doc.Load(*real, "Script", console_options()) != kIniOk) return std::nullopt;
  const int script = doc.FindSection("Script");
  if (script < 0) return std::nullopt;
  std::string name;
  if (doc.GetString(script, doc.FindKey(script, "Name"), name) != kIniOk) return std::nullopt;
  return name;
}

int ReadReportHeader(const std::string& rep_path, const std::string& templates_folder,
                     ReportHeaderTexts& out) {
  // Reset before anything can fail, so a caller reusing `out` does not see the previous report's
  // texts.
  out = ReportHeaderTexts{};
  IniDocument doc;
  if (doc.Load(rep_path, "General", console_options()) != kIniOk) return 0;
  const int general = doc.FindSection("General");
  if (general < 0) return 0;

  std::string text;
  // Each key stands alone: one that is missing or of another type leaves its "---", and the
  // function still returns 1.
  if (doc.GetString(general, doc.FindKey(general, "Description"), text) == kIniOk) out.description = text;
  if (doc.GetString(general, doc.FindKey(general, "Template"), text) == kIniOk) {
    out.template_file = text;
    // The bare file name is set first and stays if the template gives no name. With Name "Daily"
    // and file "daily.tpl" the text becomes "Daily (daily.tpl)".
    out.template_text = text;
    if (const auto name = TemplateScriptName(templates_folder, text)) {
      out.template_text = *name + " (" + text + ")";
    }
  }
  uint32_t month = 0, day = 0, year = 0;
  if (doc.GetDate(general, doc.FindKey(general, "StartDate"), month, day, year) == kIniOk) {
    out.start_date = report_text::date_text(month, day, year);
  }
  if (doc.GetDate(general, doc.FindKey(general, "EndDate"), month, day, year) == kIniOk) {
    out.end_date = report_text::date_text(month, day, year);
  }
  // Reached only once [General] was found, so an unreadable report shows "---" rather than "0
  // bytes".
  out.size = ReportFileSizeText(rep_path);
  return 1;
}

}  // namespace vr::console
