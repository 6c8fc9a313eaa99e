// bench_sched_detail: how fast the Scheduled Tasks page's detail pane shows a
// task aimed at a large fleet. The console holds COUNT clients and COUNT / 10
// groups; the task's description names every client in [Destination] and
// every group in [Target_Groups]. Each round does what a selected row costs:
// the client and group tables taken from the console's lists, the kept
// description loaded, and its rows (one per machine and group, with names,
// addresses and descriptions) written into the pane's model.
//
// Baseline, measured in the same run: the description loaded and every target
// key read with its value, the least any display of the targets must do. The
// ratio says what the look-ups and the rows add to that.
//
//   bench_sched_detail [COUNT] [ROUNDS]      default: 20000 5
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <QGuiApplication>

#include "bench/clients/bench_clock.h"
#include "bench/tasks/task_bench_fleet.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "console/shell/widgets/ListPaneModel.h"
#include "console/tasks/task_detail_rows.h"

namespace {

using namespace vr;
using namespace vr::console;
using vr::bench::median;
using vr::bench::seconds_since;
using vr::bench::Steady;

// A scheduled scan's description with both target lists filled.
std::string description_text(int clients, int groups) {
  const std::string text =
      "[Script]\nName\t= Scan\n"
      "[Root]\nParent\t= null\nName\t= Scan settings\nState\t= 1\nType\t= label\nValue\t= 0\n"
      "[Deep]\nParent\t= Root\nName\t= Deep scan\nState\t= 1\nType\t= check\nValue\t= 0\n"
      "[Targets]\nParent\t= mynull\nName\t= Target(s)\nState\t= 1\nType\t= list\nValue\t= 0\n"
      "IType\t= TargetItem\nList\t= Destination\n"
      "[Groups]\nParent\t= mynull\nName\t= Target groups\nState\t= 1\nType\t= list\nValue\t= 0\n"
      "IType\t= TargetItem\nList\t= Target_Groups\n"
      "[TargetItem]\nType\t= path\n";
  return text + "[Destination]\n" + vr::bench::IdListLines(clients) + "[Target_Groups]\n" +
         vr::bench::IdListLines(groups);
}

}  // namespace

int main(int argc, char** argv) {
  vr::bench::TaskBenchArgs args;
  if (!vr::bench::ParseTaskBenchArgs(argc, argv, "bench_sched_detail", &args)) return 64;
  const int count = args.count, rounds = args.rounds;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  vr::testing::TempDir dir("bench_sched_detail");
  ConsoleContext ctx(dir.path() + "/console");
  std::filesystem::create_directories(ctx.temp_folder());
  const int group_count = count / 10;
  vr::bench::AddBenchFleet(ctx, count, group_count);
  const std::string path = ctx.temp_folder() + "0000abcd.tsk";
  if (!write_file_atomic(path, description_text(count, group_count))) return 1;

  std::vector<double> detail_times, base_times;
  int rows = 0;
  for (int r = 0; r < rounds; ++r) {
    Steady::time_point t0 = Steady::now();
    const ClientIdTable clients = ClientIdTableOf(ctx);
    const GroupIdTable groups = GroupIdTableOf(ctx);
    auto task = IniTreeDb::Load(path);
    if (!task) return 1;
    ListPaneModel pane;
    ResetDetailColumns(pane, 300, 200);
    AddSchedTaskDescriptionRows(pane, *task, clients, groups);
    detail_times.push_back(seconds_since(t0));
    rows = pane.RowCount();

    // The baseline: the description loaded and its target keys read.
    t0 = Steady::now();
    auto plain = IniTreeDb::Load(path);
    if (!plain) return 1;
    size_t values = 0;
    for (const char* section : {"Destination", "Target_Groups"}) {
      for (const IniTreeDb::KeyLine& k : plain->SectionKeys(section)) values += k.raw_value.size();
    }
    base_times.push_back(seconds_since(t0));
    if (values == 0) return 1;
  }
  if (rows < count + group_count) {
    std::fprintf(stderr, "bench_sched_detail: %d rows, expected at least %d\n", rows, count + group_count);
    return 1;
  }
  const double detail = median(detail_times), base = median(base_times);
  std::printf("bench_sched_detail: %d clients, %d groups, a task aimed at all of them: %d detail rows\n", count,
              group_count, rows);
  std::printf("  detail (tables, load, rows): %.1f ms\n", detail * 1000);
  std::printf("  baseline (load, read the target keys): %.1f ms\n", base * 1000);
  std::printf("  ratio: %.1f\n", base > 0 ? detail / base : 0.0);
  return 0;
}
