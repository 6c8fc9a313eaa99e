// The HTML page of a report's charts.
#include "console/reports/charts/chart_page.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "console/reports/html_report_writer.h"
#include "console/reports/report_header.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

// Writes a report page together with a folder of chart images beside it, in two ways. Both split
// the page path, make or reuse the folder and stop there on failure, then ask the caller's
// function for each bitmap and link the ones it wrote. WriteChartsPrintPage streams the report's
// rows through a writer that withholds the foot, so the charts fit in before it; ExportChartsPage
// builds the page in memory from the templates and writes it in one go.
bool SplitPath(const std::string& full_path, std::string& folder, std::string& name) {
  const size_t slash = full_path.find_last_of('/');
  if (slash == std::string::npos) return false;
  folder = full_path.substr(0, slash);
  name = full_path.substr(slash + 1);
  // The dot is sought in the name alone, so dots in folder names do not matter; "R.v2.html" gives
  // "R.v2".
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return true;
}

namespace {

// Makes the folder or finds it there (not through a symbolic link).
bool make_folder(const std::string& path, std::string* error) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  // Kept at once, because lstat below may overwrite errno before the message is made.
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  *error = "cannot make the image folder " + printable_text(path) + ": " + std::strerror(err);
  return false;
}

// Passes the rows of a page on and holds its foot back, so that the charts
// can follow the details.
class HeldFootWriter : public ReportRowWriter {
 public:
  // Keeps a reference only, so the page must outlive this writer.
  explicit HeldFootWriter(HtmlReportWriter& page) : m_page(page) {}
  void WriteHead(const std::string& file_name, const std::string& description, const std::string& from,
                 const std::string& to, const std::string& size, const std::string& template_text,
                 const std::string& page_title) override {
    m_page.WriteHead(file_name, description, from, to, size, template_text, page_title);
  }
  // Drops the foot here; WriteChartsPrintPage writes it on the page itself once the charts are in.
  void WriteFoot() override {}
  void WriteTitleRow(const std::string& title) override { m_page.WriteTitleRow(title); }
  void WriteRow(const std::string& name, const std::string& value, bool emphasised, bool highlighted) override {
    m_page.WriteRow(name, value, emphasised, highlighted);
  }

 private:
  HtmlReportWriter& m_page;
};

// The image folder beside the page (made or reused) and its name; false with
// `error` set.
bool image_folder(const std::string& page_path, const std::string& folder_suffix, std::string& images,
                  std::string& images_name, std::string* error) {
  std::string folder, name;
  if (!SplitPath(page_path, folder, name)) {
    *error = "the page path " + printable_text(page_path) + " names no folder";
    return false;
  }
  images_name = name + folder_suffix;
  // For "/R.html" the folder is empty, and the slash added here still gives a path under the root.
  images = folder + "/" + images_name;
  return make_folder(images, error);
}

std::string image_line(const std::string& images_name, const std::string& file) {
  // The folder name comes from the page path and is escaped; the file name is built by the callers
  // from "chart" and a number.
  return "<img src=\"" + html_escape(images_name) + "/" + file + "\"><br>\n";
}

}  // namespace

int WriteChartsPrintPage(ReportModel& model, const std::string& page_path, const std::string& folder_suffix,
                         const std::string& page_title, int chart_count, const ChartBitmapWriter& write_bitmap,
                         std::string* error) {
  std::string images, images_name;
  // Runs before the page is opened, so a folder that cannot be made leaves an existing page
  // untouched.
  if (!image_folder(page_path, folder_suffix, images, images_name, error)) return 0;
  HtmlReportWriter page;
  page.Open(page_path);
  HeldFootWriter rows(page);
  // The flag belongs to the caller's model: it is cleared so that the details are written, and put
  // back right after.
  const bool summary_only = model.summary_only();
  model.set_summary_only(false);
  model.WriteReportByItems(rows, page_title);
  model.set_summary_only(summary_only);
  page.WriteTitleRow(LoadResCString(kTextReportCharts));
  // Opens a row and cell by hand; the raw text after the loop closes them, and the foot must
  // follow that.
  page.WriteRaw("<tr><td colspan='3'><br><br>\n");
  for (int i = 1; i <= chart_count; ++i) {
    const std::string file = "chart" + std::to_string(i) + ".bmp";
    // Files count from 1 and charts from 0. A failed chart leaves a gap in the numbers: if the
    // second fails, the page shows chart1.bmp and chart3.bmp.
    if (write_bitmap(images + "/" + file, i - 1)) page.WriteRaw(image_line(images_name, file));
  }
  page.WriteRaw("<br></td></tr>\n");
  page.WriteFoot();
  // Asked only after the foot, when the whole page has been handed to the writer.
  if (!page.saved()) {
    *error = "cannot write " + printable_text(page_path) + ": " + std::strerror(errno);
    return 0;
  }
  return 1;
}

int ExportChartsPage(const ChartPageRequest& request, int chart_count, const ChartBitmapWriter& write_bitmap,
                     std::string* error) {
  std::string images, images_name;
  if (!image_folder(request.html_path, request.folder_suffix, images, images_name, error)) return 0;

  // The results of loading the templates and reading the header are ignored, so a failure there
  // does not stop the export; the page is built from what these variables then hold.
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
    page += image_line(images_name, file);
  }
  page += "</center>\n";
  page += foot;
  // Comes after the images, so the new page never appears before the files it refers to.
  if (!write_file_atomic(request.html_path, page)) {
    *error = "cannot write " + printable_text(request.html_path) + ": " + std::strerror(errno);
    return 0;
  }
  return 1;
}

}  // namespace vr::console
