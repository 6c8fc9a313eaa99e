// Report pages end to end on loopback machines 127.143.<pid>.x: a real server,
// a console played by vrpeer whose agent serves its files, and two agents on
// simulated Windows machines, one whose update client checked an hour ago and
// one that never did. The console runs "getwinupdate" on both (9010), orders a
// report of the newest results (10079, mode 0) and fetches it; the report
// model counts one checked and one unchecked computer, highlights the
// unchecked one with its resolver, and sums the dated chart to 1 and 1.
// vrreport makes the HTML page and the PDF; the PDF's text holds the item
// titles and both machine names, and the page loads as a text document. The
// charts page of the same report holds the Windows Update chart, one pie of
// two halves, as a bitmap that loads as an image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QTextDocument>

#include "common/base/file_util.h"
#include "common/ini/ini_document.h"
#include "common/packed/packed_file.h"
#include "console/reports/charts/make_chart.h"
#include "console/reports/charts/pie_scene.h"
#include "console/reports/report_model.h"
#include "console/reports/tests/recording_writer.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

const LoopbackBlock kNet{143, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kChecked = kNet.host(3);
const uint32_t kNever = kNet.host(4);

// `text` without white space (a printed cell may wrap anywhere).
std::string squeeze(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f') out.push_back(c);
  }
  return out;
}

class ReportPagesE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set"; }

  std::string send(uint32_t id, std::vector<std::string> items = {}) {
    return machines_.send_to_server(kConsole, kServer, id, items);
  }
  bool wait_for(uint32_t id, size_t count = 1, Ms limit = Ms(30000)) {
    return wait_until([&] { return peer_messages(console_->output(), id).size() >= count; }, limit);
  }
  // A simulated Windows machine with its update client; `log`: its update log.
  void plant_windows(uint32_t addr, const std::string& log) {
    std::vector<std::string> args = {"winupdate", "--root", machines_.root(addr)};
    if (!log.empty()) {
      const std::string log_file = tmp_.sub("log-" + addr_text(addr));
      ASSERT_TRUE(write_file_atomic(log_file, log));
      args.insert(args.end(), {"--log", log_file});
    }
    const auto r = run_tool(bin_path("vrproduct-sim"), args);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }

  TempDir tmp_{"vr_e2e_reportpages"};
  Machines machines_{tmp_};
  std::unique_ptr<Process> console_;
};

TEST_F(ReportPagesE2E, WindowsUpdateReportComputedPrintedAndSaved) {
  const std::string home = tmp_.sub("server");
  fs::create_directories(home + "/Task Templates");
  auto server = machines_.start_server(kServer, home);
  ASSERT_TRUE(server);
  const uint32_t agents[] = {kChecked, kNever};
  auto files = machines_.serve_files(kServer, home, agents);
  ASSERT_TRUE(files);

  // The console's machine and the console.
  auto console_agent = start_agent_machine(tmp_, kConsole, kServer, "DESK-");
  ASSERT_TRUE(console_agent);
  console_ = machines_.start("vrpeer", {"listen", "8300"}, kConsole);
  ASSERT_TRUE(console_);
  ASSERT_TRUE(wait_for_port(kConsole, real_port(8300), Ms(10000)));
  ASSERT_EQ(send(8100, {console_login_item()}), "1");

  // The two Windows machines: one checked for updates an hour ago, one never.
  const std::time_t checked_at = std::time(nullptr) - 3600;
  std::tm t{};
  localtime_r(&checked_at, &t);
  char line[128];
  std::strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S:000   988  1f4 Setup * Downloaded iuident.cab\r\n", &t);
  plant_windows(kChecked, std::string("2026-01-01 00:00:00:000 1 2 Agent * start\r\n") + line);
  plant_windows(kNever, "");
  std::vector<std::unique_ptr<Process>> windows;
  for (const uint32_t a : agents) {
    windows.push_back(start_agent_machine(tmp_, a, kServer, "WU-"));
    ASSERT_TRUE(windows.back()) << addr_text(a);
  }
  const std::vector<uint32_t> ids = wait_for_agent_ids(tmp_, agents, Ms(30000));
  ASSERT_EQ(ids.size(), 2u);
  const std::string checked_name = "WU-" + addr_text(kChecked), never_name = "WU-" + addr_text(kNever);

  // 9010: getwinupdate on both, to run now.
  const std::string console_dir = agent_home_of(tmp_, kConsole) + "/console";
  fs::create_directories(console_dir);
  const std::string task_file = console_dir + "/wu.tsk";
  ASSERT_TRUE(write_file_atomic(task_file, "[Task]\nName\t= wu\nType\t= getwinupdate\nqCommID\t= 8100\n"
                                           "Template\t= \"WinUpdate\"\n[Settings]\nDisplaySettings\t= 1\n"
                                           "Expire\t= 7\nListUpdates\t= 0\n[LocalData]\nqCommID\t= 8100\n"
                                           "[Destination]\n0000\t= " + hex_id(ids[0]) + "\n0001\t= " +
                                           hex_id(ids[1]) + "\n"));
  const std::string create = tmp_.sub("create.bin");
  ASSERT_TRUE(write_file_atomic(create, run_now_payload("wu", task_file)));
  ASSERT_EQ(send(9010, {"@" + create}), "1");
  ASSERT_TRUE(wait_for(8190, 2, Ms(60000))) << console_->output() << read_text(home + "/vrserver.log");

  // The report of the newest results of the template.
  const std::string job = console_dir + "/report.maker";
  auto vrdat = run_tool(bin_path("vrdat"), {"report-job", job, "--name", "wu.rep", "--template", "WinUpdate",
                                            "--mode", "0", "--description", "Updates"});
  ASSERT_EQ(vrdat.exit_code, 0) << vrdat.output;
  ASSERT_EQ(send(10079, {"strz:" + job}), "1");
  ASSERT_TRUE(wait_for(10084)) << console_->output() << read_text(home + "/vrserver.log");
  const auto packed = peer_messages(console_->output(), 10084).back();
  const std::string packed_path(packed.begin(), std::find(packed.begin(), packed.end(), 0));
  const std::string download = tmp_.sub("download");
  fs::create_directories(download + "/Task Templates");
  ASSERT_EQ(PackageExtract(packed_path, download), 1) << packed_path;
  const std::string rep = download + "/wu.rep";
  ASSERT_TRUE(fs::exists(rep));

  // The model: one computer checked, one not; the unchecked one highlighted
  // with its resolver; the chart counts one of each.
  console::ReportModelInputs inputs;
  inputs.server_name = "srv";
  inputs.templates_folder = download + "/Task Templates/";
  console::ReportModel model(inputs);
  ASSERT_EQ(model.Load(rep), 0);
  console::testing::RecordingWriter rows;
  model.Render(rows, "wu", console::kReportPageSections);
  IniDocument doc;
  ASSERT_EQ(doc.Load(rep), 0);
  const int items = doc.FindSection("ReportSection");
  std::string checked_title, unchecked_title;
  ASSERT_EQ(doc.GetString(items, doc.FindKey(items, "SUMMARY_Checked_computers_number"), checked_title), 0);
  ASSERT_EQ(doc.GetString(items, doc.FindKey(items, "SUMMARY_Not_Checked_computers_number"), unchecked_title), 0);
  auto has = [&](const std::string& call) {
    return std::find(rows.calls.begin(), rows.calls.end(), call) != rows.calls.end();
  };
  std::string all;
  for (const auto& c : rows.calls) all += c + "\n";
  EXPECT_TRUE(has("row|" + checked_title + "|1")) << all;
  EXPECT_TRUE(has("row|" + unchecked_title + "|1")) << all;
  EXPECT_TRUE(has("row|" + never_name + "||E|H")) << all;
  EXPECT_FALSE(has("row|" + checked_name + "||E|H")) << all;
  EXPECT_EQ(model.resolver_templates(), std::vector<std::string>{"winupdate.tsi"});
  ASSERT_EQ(model.resolver_computers().size(), 1u);
  EXPECT_EQ(model.resolver_computers()[0].name, never_name);
  ASSERT_EQ(model.charts().size(), 1u);
  const console::ReportChartDef& chart = model.charts()[0];
  EXPECT_EQ(chart.key, "SUMMARY_CHART_Windows_Update");
  ASSERT_EQ(chart.series.size(), 2u);
  EXPECT_EQ(chart.series[0].label, "Updated");
  EXPECT_EQ(chart.series[0].value, 1);
  EXPECT_EQ(chart.series[1].label, "Not updated");
  EXPECT_EQ(chart.series[1].value, 1);

  // The page and the PDF.
  const std::string page = tmp_.sub("wu.html"), pdf = tmp_.sub("wu.pdf");
  auto r = run_tool(bin_path("vrreport"), {"html", rep, page, "--server", "srv"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  r = run_tool(bin_path("vrreport"), {"pdf", rep, pdf, "--server", "srv"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  r = run_tool("/usr/bin/pdfinfo", {pdf});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const size_t pages_at = r.output.find("Pages:");
  ASSERT_NE(pages_at, std::string::npos) << r.output;
  EXPECT_GE(std::atoi(r.output.c_str() + pages_at + 6), 1) << r.output;
  r = run_tool("/usr/bin/pdftotext", {pdf, "-"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string text = squeeze(r.output);
  for (const std::string& part : {checked_title, unchecked_title, checked_name, never_name, std::string("Report summary")}) {
    EXPECT_NE(text.find(squeeze(part)), std::string::npos) << part << "\n" << text;
  }
  if (const char* keep = std::getenv("VR_KEEP_REPORT_PDF")) fs::copy_file(pdf, keep, fs::copy_options::overwrite_existing);

  // The saved page loads as a text document with the same texts.
  static int argc = 1;
  static char name[] = "reportpages";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QTextDocument document;
  document.setHtml(QString::fromStdString(read_text(page)));
  const std::string plain = squeeze(document.toPlainText().toStdString());
  for (const std::string& part : {checked_title, never_name, std::string("Report details")}) {
    EXPECT_NE(plain.find(squeeze(part)), std::string::npos) << part << "\n" << plain;
  }

  // The charts page: the Windows Update chart, one pie of two halves.
  const console::ChartSeries halves = console::MakeChart(chart);
  ASSERT_EQ(halves.count(), 2);
  EXPECT_DOUBLE_EQ(halves.percentages()[0], 50);
  EXPECT_DOUBLE_EQ(halves.percentages()[1], 50);
  const std::string charts_page = tmp_.sub("charts/wu.html");
  fs::create_directories(tmp_.sub("charts"));
  r = run_tool(bin_path("vrreport"), {"charts", rep, charts_page});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string charts_html = read_text(charts_page);
  EXPECT_NE(charts_html.find("<center>\n<img src=\"wu files/chart1.bmp\"><br>\n</center>\n"), std::string::npos)
      << charts_html;
  QImage pie(QString::fromStdString(tmp_.sub("charts/wu files/chart1.bmp")));
  ASSERT_FALSE(pie.isNull());
  EXPECT_EQ(pie.height(), 300 + 20);
  EXPECT_EQ(pie.pixelColor(2, 2), QColor(0xF2, 0xF2, 0xFF));
  // The two halves of the pie's face, each in its slice's colour, are as large
  // as each other.
  const console::ChartPalette palette;
  const double tilt = -std::cos(30 * 3.14159265358979 / 180);
  int halves_seen[2] = {0, 0};
  for (int slice = 0; slice < 2; ++slice) {
    const console::ChartColor c = console::ShadeForLight(palette.GetColor(slice), tilt);
    for (int y = 20; y < pie.height(); ++y) {
      for (int x = 0; x < pie.width(); ++x) {
        const QColor p = pie.pixelColor(x, y);
        halves_seen[slice] += std::abs(p.red() - c.r) <= 1 && std::abs(p.green() - c.g) <= 1 &&
                                      std::abs(p.blue() - c.b) <= 1
                                  ? 1 : 0;
      }
    }
  }
  EXPECT_GT(halves_seen[0], 20000);
  EXPECT_NEAR(halves_seen[0], halves_seen[1], halves_seen[0] / 20) << halves_seen[0] << " " << halves_seen[1];
  QTextDocument charts_document;
  charts_document.setHtml(QString::fromStdString(charts_html));
  EXPECT_TRUE(charts_document.toPlainText().contains("Updates")) << charts_document.toPlainText().toStdString();
  // Printed with the report: the details, then "Report charts" and the pie.
  const std::string charts_pdf = tmp_.sub("charts.pdf");
  r = run_tool(bin_path("vrreport"), {"charts-pdf", rep, charts_pdf, "--server", "srv"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  r = run_tool("/usr/bin/pdftotext", {charts_pdf, "-"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string charts_text = squeeze(r.output);
  EXPECT_NE(charts_text.find(squeeze(unchecked_title)), std::string::npos) << charts_text;
  EXPECT_NE(charts_text.find("Reportcharts"), std::string::npos) << charts_text;
  // The pie's bitmap, 600 pixels wide, is printed (not a missing-image mark).
  r = run_tool("/usr/bin/pdfimages", {"-list", charts_pdf});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find(" image     600   320 "), std::string::npos) << r.output;
  if (const char* keep = std::getenv("VR_KEEP_CHART_PAGE")) {
    fs::copy_file(charts_pdf, std::string(keep) + "/charts.pdf", fs::copy_options::overwrite_existing);
    fs::copy(tmp_.sub("charts"), keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  for (auto& a : windows) EXPECT_EQ(a->stop(Ms(20000)), 0);
  EXPECT_EQ(console_agent->stop(Ms(20000)), 0);
  EXPECT_EQ(server->stop(Ms(20000)), 0) << server->output();
  files->stop(Ms(5000));
  console_->stop(Ms(5000));
}

}  // namespace
}  // namespace vr::e2e
