// bench_report_wizard: the report wizard's clients page for a large fleet.
// Each round fills the page's check-box tree from COUNT clients in GROUPS
// groups (the groups in one pass over the clients, then one item per client),
// checks every client and reads the checked machine ids back, as Next does.
//
// Baseline, measured in the same run: grouping the clients alone
// (BuildReportClientGroups), without any tree item. The ratio says what the
// tree costs on top of the one pass.
//
//   bench_report_wizard [COUNT] [GROUPS] [ROUNDS]      default: 20000 2000 5
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>

#include "bench/clients/bench_clock.h"
#include "common/base/testing/temp_dir.h"
#include "console/reports/CLogWizardSheet.h"
#include "console/reports/report_client_tree.h"
#include "console/reports/report_jobs.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/widgets/CClientsTreeCtrl.h"
#include "console/shell/widgets/CSelectionTreeCtrl.h"

namespace {

using namespace vr;
using namespace vr::console;
using vr::bench::median;
using vr::bench::seconds_since;
using vr::bench::Steady;

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int groups = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  if (count <= 0 || groups <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_report_wizard [COUNT] [GROUPS] [ROUNDS]\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  vr::testing::TempDir dir("bench_reportwiz");
  ConsoleContext ctx(dir.path());
  for (int g = 0; g < groups; ++g) {
    proto::GroupRecord r;
    r.name = "group-" + std::to_string(g);
    r.group_id = static_cast<uint32_t>(g + 1);
    ctx.tables.update([&](ClientTables& t) { t.groups.push_back(r); });
  }
  for (int i = 0; i < count; ++i) {
    proto::MachineRecord m;
    m.name = "ws-" + std::to_string((i * 7919) % count);
    m.machine_id = static_cast<uint32_t>(i + 1);
    m.group_id = i % 11 == 0 ? 0 : static_cast<uint32_t>((i * 31) % groups + 1);
    m.countdown = i % 3 == 0 ? 0 : 10;
    ctx.tables.update([&](ClientTables& t) { t.clients.push_back(m); });
  }
  console::testing::RecordingConsoleUi ui;
  ReportsLink link([](std::function<void()> fn) { fn(); });
  ReportJobs jobs(ctx, ui, link);
  CLogWizardSheet sheet(ReportWizardEnv{jobs, {}, {}});
  CLogWizPageClients* page = sheet.ClientsPage();

  const ClientTables fleet = ctx.tables.snapshot();
  std::vector<double> base, filled;
  size_t checked = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Steady::now();
    const auto grouped = BuildReportClientGroups(fleet.groups, fleet.clients);
    base.push_back(seconds_since(t0));
    if (grouped.size() != static_cast<size_t>(groups) + 1) return 1;

    t0 = Steady::now();
    page->initializePage();
    CClientsTreeCtrl* tree = page->Tree();
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
      QTreeWidgetItem* top = tree->topLevelItem(g);
      for (int c = 0; c < top->childCount(); ++c) CSelectionTreeCtrl::SetCheckState(top->child(c), 2);
    }
    checked = page->CheckedClients().size();
    filled.push_back(seconds_since(t0));
  }
  const double b = median(base), f = median(filled);
  std::printf("bench_report_wizard: %d clients, %d groups, %zu checked\n", count, groups, checked);
  std::printf("  grouping alone (baseline): %.4f s\n", b);
  std::printf("  page filled, checked, read: %.4f s\n", f);
  std::printf("  ratio page / baseline: %.1f\n", b > 0 ? f / b : 0.0);
  return checked == static_cast<size_t>(count) ? 0 : 1;
}
