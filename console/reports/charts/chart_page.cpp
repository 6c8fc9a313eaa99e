// The HTML page of a report's charts.
#include "console/reports/charts/chart_page.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "console/reports/html_report_writer.h"
#include "console/reports/report_header.h"

namespace vr::console {

bool SplitPath(const std::string& full_path, std::string& folder, std::string& name) {
  const size_t slash = full_path.find_last_of('/');
  if (slash == std::string::npos) return false;
  folder = full_path.substr(0, slash);
  name = full_path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return true;
}

namespace {

// Makes the folder or finds it there (not through a symbolic link).
bool make_folder(const std::string& path, std::string* error) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  *error = "cannot make the image folder " + printable_text(path) + ": " + std::strerror(err);
  return false;
}

}  // namespace

int ExportChartsPage(const ChartPageRequest& request, int chart_count, const ChartBitmapWriter& write_bitmap,
                     std::string* error) {
  std::string folder, name;
  if (!SplitPath(request.html_path, folder, name)) {
    *error = "the page path " + printable_text(request.html_path) + " names no folder";
    return 0;
  }
  const std::string images_name = name + request.folder_suffix;
  const std::string images = folder + "/" + images_name;
  if (!make_folder(images, error)) return 0;

  std::string head, foot;
  (void)LoadHtmlTemplate(kHtmlReportHead, head);
  (void)LoadHtmlTemplate(kHtmlReportFoot, foot);
  ReportHeaderTexts header;
  (void)ReadReportHeader(request.report_path, request.templates_folder, header);
  std::string page = FillReportHead(head, header.description, header.start_date, header.end_date, header.size,
                                    header.template_text, request.page_title);
  page += "<center>\n";
  for (int i = 1; i <= chart_count; ++i) {
    const std::string file = "chart" + std::to_string(i) + ".bmp";
    if (!write_bitmap(images + "/" + file, i - 1)) continue;
    page += "<img src=\"" + html_escape(images_name) + "/" + file + "\"><br>\n";
  }
  page += "</center>\n";
  page += foot;
  if (!write_file_atomic(request.html_path, page)) {
    *error = "cannot write " + printable_text(request.html_path) + ": " + std::strerror(errno);
    return 0;
  }
  return 1;
}

}  // namespace vr::console
