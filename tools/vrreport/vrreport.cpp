// vrreport: a report file (.rep) as the console prints or saves it, without a
// display: the page by items (or by computers) as HTML, printed as a PDF, or
// the report's charts as the charts view exports them.
//
//   vrreport html|pdf REPORT.rep OUT [--computers] [--summary] [--server NAME]
//                                    [--templates DIR]
//   vrreport charts REPORT.rep OUT.html [--templates DIR]
//   vrreport charts-pdf REPORT.rep OUT.pdf [--server NAME] [--templates DIR]
//   vrreport --version
//
// --summary leaves the details out of the page by items; --server names the
// server in the summary; --templates is the folder of task templates whose
// names the head shows (default: "Task Templates" beside REPORT.rep). The
// output is written whole or not at all. "charts" writes OUT.html and its
// images in "OUT files/" beside it (chart1.bmp, ...), each chart drawn in a
// charts view 700 pixels wide. "charts-pdf" prints the page by items followed
// by the charts (600 pixels wide), as the console prints the charts page.
// Exit status: 0 written; 1 the report cannot be loaded; 2 usage; 3 OUT
// cannot be written.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QGuiApplication>

#include "common/base/peer_text.h"
#include "console/reports/html_report_writer.h"
#include "console/reports/report_model.h"
#include "tools/vrreport/report_charts.h"
#include "tools/vrreport/report_print.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vrreport html|pdf REPORT.rep OUT [--computers] [--summary] [--server NAME]\n"
               "                                        [--templates DIR]\n"
               "       vrreport charts REPORT.rep OUT.html [--templates DIR]\n"
               "       vrreport charts-pdf REPORT.rep OUT.pdf [--server NAME] [--templates DIR]\n"
               "       vrreport --version\n");
  return 2;
}

struct Options {
  std::string form, report, out, server, templates;
  bool computers = false, summary = false;
};

bool parse(const std::vector<std::string>& args, Options& o) {
  if (args.size() < 3 || (args[0] != "html" && args[0] != "pdf" && args[0] != "charts" &&
                           args[0] != "charts-pdf")) {
    return false;
  }
  o.form = args[0];
  o.report = args[1];
  o.out = args[2];
  for (size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--computers" && o.form.rfind("charts", 0) != 0) {
      o.computers = true;
    } else if (args[i] == "--summary" && o.form.rfind("charts", 0) != 0) {
      o.summary = true;
    } else if (args[i] == "--server" && i + 1 < args.size()) {
      o.server = args[++i];
    } else if (args[i] == "--templates" && i + 1 < args.size()) {
      o.templates = args[++i];
    } else {
      return false;
    }
  }
  if (o.templates.empty()) {
    const size_t slash = o.report.find_last_of('/');
    o.templates = (slash == std::string::npos ? std::string() : o.report.substr(0, slash + 1)) + "Task Templates";
  }
  if (o.templates.back() != '/') o.templates += '/';
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("vrreport %s\n", VR_VERSION);
    return 0;
  }
  Options o;
  if (!parse(args, o)) return usage();

  vr::console::ReportModelInputs inputs;
  inputs.server_name = o.server;
  inputs.templates_folder = o.templates;
  vr::console::ReportModel model(inputs);
  if (const int rc = model.Load(o.report); rc != 0) {
    std::fprintf(stderr, "vrreport: %s: cannot be loaded (%d)\n", vr::printable_text(o.report).c_str(), rc);
    return 1;
  }
  const size_t slash = o.report.find_last_of('/');
  const std::string title = slash == std::string::npos ? o.report : o.report.substr(slash + 1);
  if (o.form == "charts" || o.form == "charts-pdf") {
    return vr::tools::ExportReportCharts(model, o.report, o.out, o.templates, o.form == "charts-pdf", title, argv);
  }
  model.set_summary_only(o.summary);

  vr::console::HtmlReportWriter writer;
  writer.Open(o.form == "html" ? o.out : std::string());
  model.Render(writer, title, o.computers ? vr::console::kReportPageComputers : vr::console::kReportPageSections);
  if (!writer.saved()) {
    std::fprintf(stderr, "vrreport: %s: cannot be written\n", vr::printable_text(o.out).c_str());
    return 3;
  }
  if (o.form == "pdf") {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qt_argc = 1;
    QGuiApplication app(qt_argc, argv);
    std::string error;
    if (vr::tools::PrintReportPdf(writer.page(), o.out, &error) != 0) {
      std::fprintf(stderr, "vrreport: %s\n", vr::printable_text(error).c_str());
      return 3;
    }
  }
  return 0;
}
