// bench_report_render: how long the report model takes to render a large
// report, by items and by computers, against a baseline measured in the same
// run: loading the same report (the model's Load, its name index included).
//
//   bench_report_render [--computers N]... [--items M] [--rounds R]
// Defaults: 200, 2,000 and 20,000 computers x 10 items, each computer with a
// chart section and two items naming a resolver, laid out computer by
// computer as the server writes a report; 3 rounds. Rendering goes into a
// writer that only counts the rows (the cost of the model alone) and into the
// HTML page writer kept in memory. Medians are printed with each render's time
// as a ratio to the load's. The last line compares the time per computer of
// the report view's pages (by items, which gathers the resolver computers, and
// by computers; the larger) at 20,000 with that at 2,000 (when both counts
// ran): `per-computer growth 2000->20000: R`, 1 where the render grows linearly.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "console/reports/html_report_writer.h"
#include "console/reports/report_model.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class CountingWriter : public vr::console::ReportRowWriter {
 public:
  size_t rows = 0;
  void WriteHead(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&, const std::string&) override {}
  void WriteFoot() override {}
  void WriteTitleRow(const std::string&) override { ++rows; }
  void WriteRow(const std::string&, const std::string&, bool, bool) override { ++rows; }
};

std::string report_text(uint32_t computers, uint32_t items) {
  std::string text =
      "[General]\nStartDate = 03/01/2007\nStartTime = 00:00:00\nEndDate = 03/31/2007\nEndTime = 23:59:59\n"
      "Template = \"scan.tsk\"\nDescription = \"Bench\"\n\n[Machines]\n";
  char line[512];
  for (uint32_t c = 0; c < computers; ++c) {
    std::snprintf(line, sizeof line, "PC-%05u = 10.%u.%u.%u\n", c, c / 65536, (c / 256) % 256, c % 256);
    text += line;
  }
  text += "\n[ReportSection]\n";
  static const char* kOps[] = {"sum", "avg", "concat", "dateautosum", "negdateauto"};
  for (uint32_t i = 0; i < items; ++i) {
    std::snprintf(line, sizeof line, "%sItem%02u = \"Item number %u\"\n", i % 3 == 0 ? "SUMMARY_" : "", i, i);
    text += line;
  }
  // Computer by computer, as the server merges the results: each computer's
  // item sections, then its chart section.
  for (uint32_t c = 0; c < computers; ++c) {
    for (uint32_t i = 0; i < items; ++i) {
      std::snprintf(line, sizeof line, "\n[%sItem%02u.PC-%05u]\nOperation = \"%s\"\n", i % 3 == 0 ? "SUMMARY_" : "",
                    i, c, kOps[i % 5]);
      text += line;
      if (i % 5 == 3) {
        text += "Expire = 7\n03042007100000 = 03/04/2007\n";
      } else if (i % 5 == 4) {
        text += "Date = 03/04/2007\nExpire = 7\nResolver = \"fix.tsi\"\n03042007100000 = \"late\"\n";
      } else {
        std::snprintf(line, sizeof line, "03042007100000 = %u\n03052007100000 = %u\n", c, c + i);
        text += line;
      }
    }
    std::snprintf(line, sizeof line,
                  "\n[SUMMARY_CHART_Threats.PC-%05u]\nChartName = \"Threats\"\nChartType = \"ipie3d\"\n"
                  "ChartSerie0001 = \"%u Worms\"\nChartSerie0002 = \"%u Trojans\"\n",
                  c, c % 7, c % 5);
    text += line;
  }
  return text;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Medians {
  double load = 0, items = 0, computers = 0, html = 0;
};

// One report of `computers` computers written, loaded and rendered `rounds`
// times; false when it cannot be written or loaded.
bool run_count(const fs::path& dir, uint32_t computers, uint32_t items, int rounds, Medians* out) {
  const std::string rep = (dir / ("bench-" + std::to_string(computers) + ".rep")).string();
  if (!vr::write_file_atomic(rep, report_text(computers, items))) {
    std::fprintf(stderr, "bench_report_render: cannot write %s\n", rep.c_str());
    return false;
  }
  std::printf("report: %u computers x %u items with a chart section each, %ju bytes\n", computers, items,
              static_cast<uintmax_t>(fs::file_size(rep)));

  vr::console::ReportModelInputs inputs;
  inputs.server_name = "bench";
  inputs.templates_folder = (dir / "Task Templates/").string();
  std::vector<double> load, items_page, computers_page, html_page;
  size_t rows_items = 0, rows_computers = 0, charts = 0, page_bytes = 0, resolvers = 0;
  for (int r = 0; r < rounds; ++r) {
    vr::console::ReportModel model(inputs);
    auto t = Clock::now();
    if (model.Load(rep) != 0) {
      std::fprintf(stderr, "bench_report_render: the report does not load\n");
      return false;
    }
    load.push_back(seconds_since(t));

    CountingWriter by_items;
    t = Clock::now();
    model.Render(by_items, "bench", vr::console::kReportPageSections);
    items_page.push_back(seconds_since(t));
    rows_items = by_items.rows;
    charts = model.charts().size();
    resolvers = model.resolver_computers().size();  // the page by items gathers them

    CountingWriter by_computers;
    t = Clock::now();
    model.Render(by_computers, "bench", vr::console::kReportPageComputers);
    computers_page.push_back(seconds_since(t));
    rows_computers = by_computers.rows;

    vr::console::HtmlReportWriter html;
    html.Open("");
    t = Clock::now();
    model.Render(html, "bench", vr::console::kReportPageSections);
    html_page.push_back(seconds_since(t));
    page_bytes = html.page().size();
  }
  fs::remove(rep);

  out->load = median(load);
  out->items = median(items_page);
  out->computers = median(computers_page);
  out->html = median(html_page);
  const double base = out->load;
  std::printf("  load (baseline)          %8.3f s\n", base);
  std::printf("  render by items          %8.3f s  ratio %.2f  (%zu rows, %zu chart, %zu resolver computers)\n",
              out->items, out->items / base, rows_items, charts, resolvers);
  std::printf("  render by computers      %8.3f s  ratio %.2f  (%zu rows)\n", out->computers, out->computers / base,
              rows_computers);
  std::printf("  render by items as HTML  %8.3f s  ratio %.2f  (%zu bytes)\n", out->html, out->html / base,
              page_bytes);
  std::printf("  per computer: computers view %.2f us, by items %.2f us, load %.2f us\n",
              out->computers / computers * 1e6, out->items / computers * 1e6, base / computers * 1e6);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> counts;
  uint32_t items = 10;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const long v = std::strtol(argv[i + 1], nullptr, 10);
    if (v <= 0 || v > 1000000) {
      std::fprintf(stderr, "bench_report_render: %s needs a count from 1 to 1000000\n", opt.c_str());
      return 2;
    }
    if (opt == "--computers") {
      counts.push_back(static_cast<uint32_t>(v));
    } else if (opt == "--items") {
      items = static_cast<uint32_t>(v);
    } else if (opt == "--rounds") {
      rounds = static_cast<int>(v);
    } else {
      std::fprintf(stderr, "usage: bench_report_render [--computers N]... [--items M] [--rounds R]\n");
      return 2;
    }
  }
  if (counts.empty()) counts = {200, 2000, 20000};
  const fs::path dir = fs::temp_directory_path() / ("bench_report_render." + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::pair<uint32_t, Medians>> done;
  for (uint32_t count : counts) {
    Medians m;
    if (!run_count(dir, count, items, rounds, &m)) {
      fs::remove_all(dir);
      return 1;
    }
    done.emplace_back(count, m);
  }
  fs::remove_all(dir);

  // The computers view's time per computer at 20,000 over that at 2,000.
  const Medians* small = nullptr;
  const Medians* large = nullptr;
  for (const auto& [count, m] : done) {
    if (count == 2000) small = &m;
    if (count == 20000) large = &m;
  }
  if (small != nullptr && large != nullptr && small->computers > 0 && small->items > 0) {
    // Both pages of the report view: the larger growth is the one reported.
    const double items = (large->items / 20000) / (small->items / 2000);
    const double computers = (large->computers / 20000) / (small->computers / 2000);
    std::printf("growth by items %.2f, by computers %.2f\n", items, computers);
    std::printf("per-computer growth 2000->20000: %.2f\n", std::max(items, computers));
  }
  return 0;
}
