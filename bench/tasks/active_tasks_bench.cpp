// bench_active_tasks: how the Active Tasks page copes with a large fleet.
//
// The list: an activetasks.dat of COUNT records (one task on COUNT machines,
// every state of the list among them) while the console knows COUNT clients.
// Each round does what a load does: the file read, its records taken, the
// rows built with their client names from one id table, put into the list's
// model under a shown list view, and the list sorted by client name as a
// header click does.
//
// The detail: the description of a task run on COUNT machines (its
// "Executed_Machines" list names every one). Each round reads it, builds the
// id table and fills the detail pane's rows (name and address per machine).
//
// Baseline, measured in the same run: reading each file's bytes, the least
// any page showing it must do. The ratios say what the page adds to that. The
// task file is also read as an ini tree alone, to tell its parse from its rows.
//
//   bench_active_tasks [COUNT] [ROUNDS]      default: 20000 5
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>

#include "bench/clients/bench_clock.h"
#include "bench/tasks/task_bench_fleet.h"
#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "common/proto/task_records.h"
#include "console/shell/widgets/CListPane.h"
#include "console/shell/widgets/ListPaneModel.h"
#include "console/tasks/active_task_list.h"
#include "console/tasks/task_detail_rows.h"

namespace {

using namespace vr;
using namespace vr::console;
using vr::bench::median;
using vr::bench::seconds_since;
using vr::bench::Steady;

constexpr uint32_t kStates[] = {0xC08, 0xC20, 0xD00 | 0xC20, 0xC02, 0xC04 | 0xC08, 0xC20 | 0xC40, 0xE00};

std::vector<proto::ActiveTaskRecord> task_records(int count) {
  std::vector<proto::ActiveTaskRecord> records;
  records.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    proto::ActiveTaskRecord r;
    r.event.flags = kStates[static_cast<size_t>(i) % std::size(kStates)];
    r.event.name = "Scan";
    r.event.description = "Weekly scan of the fleet";
    r.task_id = 0x100 + static_cast<uint32_t>(i % 7);
    r.machine_id = static_cast<uint32_t>(i + 1);
    r.ipv4 = 0x0A000000u + static_cast<uint32_t>(i + 1);
    r.address_text = format_ipv4(r.ipv4);
    r.start_time = 1700000000u + static_cast<uint32_t>(i);
    r.end_time = (r.event.flags & 0xC20) == 0xC20 ? r.start_time + 600 : 0;
    r.template_name = "Scan";
    records.push_back(std::move(r));
  }
  return records;
}

std::string description_text(int count) {
  return "[Root]\nParent\t= null\nName\t= Scan settings\nState\t= 1\nType\t= label\nValue\t= 0\n"
         "[Deep]\nParent\t= Root\nName\t= Deep scan\nState\t= 1\nType\t= check\nValue\t= 0\n"
         "[Ran]\nParent\t= mynull\nName\t= Executed on\nState\t= 1\nType\t= list\nValue\t= 0\n"
         "IType\t= PathListItem_Template\nList\t= Executed_Machines\n"
         "[PathListItem_Template]\nType\t= path\n[Executed_Machines]\n" +
         vr::bench::IdListLines(count);
}

}  // namespace

int main(int argc, char** argv) {
  vr::bench::TaskBenchArgs args;
  if (!vr::bench::ParseTaskBenchArgs(argc, argv, "bench_active_tasks", &args)) return 64;
  const int count = args.count, rounds = args.rounds;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  vr::testing::TempDir dir("bench_active_tasks");
  ConsoleContext ctx(dir.path() + "/console");
  vr::bench::AddBenchFleet(ctx, count, 0);
  const std::string list_path = dir.path() + "/activetasks.dat";
  const std::string task_path = dir.path() + "/00000100.tsk";
  if (!write_file_atomic(list_path, proto::encode_active_tasks_file({}, task_records(count))) ||
      !write_file_atomic(task_path, description_text(count))) {
    std::fprintf(stderr, "bench_active_tasks: the files cannot be written in %s\n", dir.path().c_str());
    return 1;
  }

  CListPane list;
  list.resize(1100, 500);
  list.show();
  ListPaneModel pane;
  std::vector<double> load_times, list_read_times, detail_times, detail_read_times, detail_parse_times;
  int listed = 0, detail_rows = 0;
  size_t checksum = 0;
  for (int r = 0; r < rounds; ++r) {
    Steady::time_point t0 = Steady::now();
    auto bytes = read_file(list_path);
    if (!bytes) return 1;
    checksum += bytes->size();
    list_read_times.push_back(seconds_since(t0));

    // A model of its own each round: the first click sorts ascending.
    ActiveTaskListModel model;
    list.setModel(&model);
    t0 = Steady::now();
    bytes = read_file(list_path);
    proto::ActiveTasksHeader header;
    std::vector<proto::ActiveTaskRecord> table;
    if (!bytes || !ReadActiveTasksFile(*bytes, &header, &table)) return 1;
    model.SetRows(ActiveTaskRows(table, ClientIdTableOf(ctx)));
    QApplication::processEvents();
    if (!model.SortByColumn(kTaskColClient)) return 1;
    QApplication::processEvents();
    load_times.push_back(seconds_since(t0));
    listed = model.RowCount();
    list.setModel(nullptr);

    t0 = Steady::now();
    bytes = read_file(task_path);
    if (!bytes) return 1;
    checksum += bytes->size();
    detail_read_times.push_back(seconds_since(t0));

    t0 = Steady::now();
    if (!IniTreeDb::Load(task_path)) return 1;
    detail_parse_times.push_back(seconds_since(t0));

    t0 = Steady::now();
    auto task = IniTreeDb::Load(task_path);
    if (!task) return 1;
    ResetDetailColumns(pane, 400, 100);
    AddTaskDescriptionRows(pane, *task, ClientIdTableOf(ctx));
    detail_times.push_back(seconds_since(t0));
    detail_rows = pane.RowCount();
  }
  if (listed != count || detail_rows < count) {
    std::fprintf(stderr, "bench_active_tasks: %d rows listed, %d detail rows (expected %d)\n", listed, detail_rows,
                 count);
    return 1;
  }
  const double load = median(load_times), list_read = median(list_read_times);
  const double detail = median(detail_times), detail_read = median(detail_read_times);
  std::printf("bench_active_tasks: %d records, %d clients, a task run on %d machines (%zu bytes read)\n", count, count,
              count, checksum / static_cast<size_t>(rounds));
  std::printf("  list load (read, rows with client names, model under a view, sort by client): %.1f ms\n",
              load * 1000);
  std::printf("  baseline (read activetasks.dat): %.2f ms\n", list_read * 1000);
  std::printf("  ratio: %.1f\n", list_read > 0 ? load / list_read : 0.0);
  std::printf("  detail (read, parse, %d rows with names and addresses): %.1f ms\n", detail_rows, detail * 1000);
  std::printf("  baseline (read the task file): %.2f ms\n", detail_read * 1000);
  std::printf("  ratio: %.1f\n", detail_read > 0 ? detail / detail_read : 0.0);
  const double parse = median(detail_parse_times);
  std::printf("  of which the task file read as an ini tree: %.1f ms (the rows: %.1f ms)\n", parse * 1000,
              (detail - parse) * 1000);
  return 0;
}
