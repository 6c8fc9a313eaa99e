// bench_reports_page: the Reports page at scale.
//  1. The resolver's machine ids: COMPUTERS report computers looked up among
//     CLIENTS clients in 200 groups (FillResolverMachineIds, one hash of the
//     clients). Baseline: one pass over the clients lower-casing their names,
//     the least any look-up by name without case must do.
//  2. A folder of REPORTS reports, COPIES of them kept locally, shown in the
//     files list (every row; the local ones filled from their headers).
//     Baseline: reading the COPIES headers alone.
// Each prints the median seconds of ROUNDS and the ratio to its baseline.
//
//   bench_reports_page [CLIENTS] [COMPUTERS] [REPORTS] [COPIES] [ROUNDS]
//   default: 20000 2000 5000 1000 5
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>

#include "bench/clients/bench_clock.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_text.h"
#include "console/reports/CPageReports.h"
#include "console/reports/CReportFilesView.h"
#include "console/reports/report_header.h"
#include "console/reports/report_jobs.h"
#include "console/reports/report_resolver.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/widgets/CAListCtrl.h"

namespace {

using namespace vr;
using namespace vr::console;
using vr::bench::median;
using vr::bench::seconds_since;
using vr::bench::Steady;

// Every local copy gets this same text, so the cost of reading a header is the same for each file
// and the baseline grows only with COPIES.
const char* kReport =
    "[General]\nStartDate = 06/01/2007\nStartTime = 08:00:00\nEndDate = 06/30/2007\nEndTime = 18:00:00\n"
    "Template = \"scan.tsk\"\nDescription = \"Weekly scan\"\n[Machines]\nws01 = 10.0.0.1\n";

}  // namespace

// Both measurements share one context, and each round checks its own result: a missing id or a
// wrong row count ends the run with 1, bad arguments with 2.
int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int computers = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int reports = argc > 3 ? std::atoi(argv[3]) : 5000;
  const int copies = argc > 4 ? std::atoi(argv[4]) : 1000;
  const int rounds = argc > 5 ? std::atoi(argv[5]) : 5;
  // atoi gives 0 for text that is no number, which is refused here for every argument but COPIES,
  // where 0 is valid. COPIES can't exceed REPORTS because the copies are made of the first reports
  // in the list.
  if (clients <= 0 || computers <= 0 || reports <= 0 || copies < 0 || copies > reports || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_reports_page [CLIENTS] [COMPUTERS] [REPORTS] [COPIES] [ROUNDS]\n");
    return 2;
  }
  // Must come before QApplication, which picks its platform plugin when constructed. A value
  // already in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  vr::testing::TempDir dir("bench_reportspage");
  ConsoleContext ctx(dir.path());
  // The local copies written below carry this name: report r0.rep is stored as default_srv_r0.rep.
  ctx.set_server_name("srv");
  for (int g = 0; g < 200; ++g) {
    proto::GroupRecord r;
    r.name = "group-" + std::to_string(g);
    r.group_id = static_cast<uint32_t>(g + 1);
    ctx.tables.update([&](ClientTables& t) { t.groups.push_back(r); });
  }
  for (int i = 0; i < clients; ++i) {
    proto::MachineRecord m;
    m.name = "WS-" + std::to_string(i);
    // Ids start at 1, which leaves 0 free to mean "not found" in the check after the lookup.
    m.machine_id = static_cast<uint32_t>(i + 1);
    // Every seventh client gets group 0, which no group record has; the others get an existing id
    // from 1 to 200. Client 7 gets 0, client 8 gets 9, client 200 gets 1.
    m.group_id = i % 7 == 0 ? 0 : static_cast<uint32_t>(i % 200 + 1);
    ctx.tables.update([&](ClientTables& t) { t.clients.push_back(m); });
  }
  std::vector<ReportResolverComputer> wanted;
  // The stride scatters the wanted names over the fleet: with 20000 clients, i = 3 gives 23757 %
  // 20000, so ws-3757. The remainder keeps each name within the fleet, and the lower case forces a
  // match that ignores case.
  for (int i = 0; i < computers; ++i) wanted.push_back({"ws-" + std::to_string((i * 7919) % clients), {}, 0, 0});

  const ClientTables fleet = ctx.tables.snapshot();
  const std::vector<proto::MachineRecord>& clients_copy = fleet.clients;
  std::vector<double> base, looked;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Steady::now();
    // Summing the lengths and testing the sum gives the lower-cased names a use, so the baseline
    // pass can't be optimized away.
    size_t chars = 0;
    for (const auto& m : clients_copy) chars += ini_text::to_lower(m.name).size();
    base.push_back(seconds_since(t0));
    if (chars == 0) return 1;
    // A fresh copy each round, made before the clock restarts: ids filled in an earlier round
    // can't hide a failed lookup, and the copying isn't timed.
    auto found = wanted;
    t0 = Steady::now();
    FillResolverMachineIds(fleet.clients, fleet.groups, found);
    looked.push_back(seconds_since(t0));
    for (const auto& c : found) {
      if (c.machine_id == 0) return 1;
    }
  }
  std::printf("resolver ids: %d computers among %d clients: %.4f s (baseline one pass %.4f s, ratio %.2f)\n",
              computers, clients, median(looked), median(base), median(looked) / std::max(median(base), 1e-9));

  // The folder has to exist before the copies are opened for writing, since fopen creates no
  // directories.
  std::filesystem::create_directories(ctx.results_folder());
  proto::ReportFolderList list;
  list.folder = "/srv/reports";
  list.entries.push_back({'+', "default"});
  for (int i = 0; i < reports; ++i) {
    const std::string name = "r" + std::to_string(i) + ".rep";
    list.entries.push_back({'-', name});
    if (i < copies) {
      std::FILE* f = std::fopen((ctx.results_folder() + "default_srv_" + name).c_str(), "wb");
      if (f == nullptr) return 1;
      std::fputs(kReport, f);
      std::fclose(f);
    }
  }
  console::testing::RecordingConsoleUi ui;
  // Runs each function handed to it at once, on the calling thread, so nothing waits for an event
  // loop that this program never starts.
  ReportsLink link([](std::function<void()> fn) { fn(); });
  ReportJobs jobs(ctx, ui, link);
  ReportsPageViews views(jobs);
  const auto rows = ReportFolderRows(list, true);
  std::vector<double> headers, shown;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Steady::now();
    for (int i = 0; i < copies; ++i) {
      ReportHeaderTexts texts;
      (void)ReadReportHeader(ctx.results_folder() + "default_srv_r" + std::to_string(i) + ".rep",
                             ctx.templates_folder(), texts);
    }
    headers.push_back(seconds_since(t0));
    t0 = Steady::now();
    views.Files()->ShowFolder(list, rows, 0, {});
    shown.push_back(seconds_since(t0));
    // The same view is filled again each round, so this also catches rows left from the round
    // before. The "default" folder entry must not count as a row.
    if (views.Files()->List()->topLevelItemCount() != reports) return 1;
  }
  // The lower bound on the divisor keeps the ratio finite when COPIES is 0 and the baseline loop
  // reads nothing.
  std::printf("folder shown: %d reports, %d local: %.4f s (baseline %d headers %.4f s, ratio %.2f)\n", reports,
              copies, median(shown), copies, median(headers), median(shown) / std::max(median(headers), 1e-9));
  return 0;
}
