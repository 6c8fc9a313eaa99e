// bench_task_targets: how fast the new-task wizard's targets page copes with a
// large fleet. COUNT clients in COUNT / 10 groups are in the console's lists and
// the run's copy names every one of them in [Destination]; each round the page
// is activated (the lists copied, the tree filled, every named client checked
// and its group opened) and left with Next (the choice read from the tree and
// both target sections written into the copy and saved).
//
// Baseline, measured in the same run: the same choice without the page (the
// copy loaded, the sections written and saved), the least any targets page
// must do. The ratio says what the tree adds to that.
//
//   bench_task_targets [COUNT] [ROUNDS]      default: 20000 5
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include "bench/clients/bench_clock.h"
#include "bench/tasks/task_bench_fleet.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/widgets/CClientsTreeCtrl.h"
#include "console/tasks/CWizSheet.h"
#include "console/tasks/new_task_targets.h"

namespace {

using namespace vr;
using namespace vr::console;
using vr::bench::median;
using vr::bench::seconds_since;
using vr::bench::Steady;

std::string destination_text(int count) {
  return "[Script]\nName\t= Targets\n[Destination]\n" + vr::bench::IdListLines(count) + "Parent\t= mynull\n";
}

}  // namespace

int main(int argc, char** argv) {
  vr::bench::TaskBenchArgs args;
  if (!vr::bench::ParseTaskBenchArgs(argc, argv, "bench_task_targets", &args)) return 64;
  const int count = args.count, rounds = args.rounds;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  vr::testing::TempDir dir("bench_task_targets");
  ConsoleContext ctx(dir.path() + "/console");
  std::filesystem::create_directories(ctx.temp_folder());
  std::filesystem::create_directories(ctx.templates_folder());
  const int group_count = count / 10;
  vr::bench::AddBenchFleet(ctx, count, group_count);
  const std::vector<proto::GroupRecord> fleet_groups = ctx.tables.snapshot().groups;
  const std::string fixture = destination_text(count);
  const std::string template_path = ctx.templates_folder() + "targets.tsi";
  if (!write_file_atomic(template_path, fixture)) return 1;
  console::testing::RecordingConsoleUi ui;
  WizardServices services(ctx, ui);
  NewTaskWizardRequest request;
  request.template_path = template_path;
  request.targets_page = true;

  std::vector<double> page_times, base_times;
  size_t written = 0;
  for (int r = 0; r < rounds; ++r) {
    CWizSheet sheet(services, request);
    if (!CopyTemplateOnce(sheet.Run())) return 1;
    CWizPageNetTree* page = sheet.TargetsPage();
    Steady::time_point t0 = Steady::now();
    page->OnSetActive();
    if (!page->validatePage()) return 1;
    page_times.push_back(seconds_since(t0));
    auto copy = IniTreeDb::Load(sheet.Run().copy_path);
    if (!copy) return 1;
    written = copy->SectionKeys("Target_Groups").size();

    // The baseline: the same choice (every group whole) without the page.
    if (!write_file_atomic(sheet.Run().copy_path, fixture)) return 1;
    t0 = Steady::now();
    auto tsi = IniTreeDb::Load(sheet.Run().copy_path);
    TargetChoice choice;
    for (const auto& g : fleet_groups) choice.whole_groups.push_back(g.group_id);
    if (!tsi || !WriteTargetSections(*tsi, choice) || tsi->Save() != 0) return 1;
    base_times.push_back(seconds_since(t0));
  }
  const double page = median(page_times), base = median(base_times);
  std::printf("bench_task_targets: %d clients in %d groups, %d preselected, %zu keys in [Target_Groups]\n", count,
              group_count, count, written);
  std::printf("  targets page (fill, preselect, Next): %.1f ms\n", page * 1000);
  std::printf("  baseline (load, write, save the copy): %.1f ms\n", base * 1000);
  std::printf("  ratio: %.1f\n", base > 0 ? page / base : 0.0);
  return 0;
}
