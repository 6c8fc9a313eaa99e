// bench_avstatus: how fast the Antivirus Status page loads a large fleet. A
// fixture avstats.dat with COUNT entries (a few old, a few invalid) is written
// once with COUNT clients; each round reads the file, joins the entries with
// the client list (ReadClientsAvStatsFile, every age kept), builds the page's
// rows into its model, sorts them by name and then by the product column, and
// exports every row as HTML.
//
// Baseline, measured in the same run: reading the statistics file alone
// (AvStatsReadRecords), the least any page of it must do. The ratio says what
// the join, the texts, the model, the sort and the export add to that.
//
//   bench_avstatus [COUNT] [ROUNDS]      default: 20000 5
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "bench/clients/bench_clock.h"
#include "common/avstats/avstats.h"
#include "common/base/testing/temp_dir.h"
#include "common/proto/machine_records.h"
#include "console/avstatus/av_status.h"
#include "console/shell/pages/client_rows.h"
#include "console/shell/pages/tree_list_model.h"

namespace {

using namespace vr;
using namespace vr::console;
using vr::bench::median;
using vr::bench::seconds_since;
using vr::bench::Steady;

std::vector<proto::MachineRecord> make_clients(int count) {
  std::vector<proto::MachineRecord> clients;
  clients.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    proto::MachineRecord m;
    char name[32];
    std::snprintf(name, sizeof name, "ws-%d-%05d", i % 7, (i * 7919) % count);
    m.name = name;
    m.machine_id = static_cast<uint32_t>(i + 1);
    m.machine_type = i % 50 == 0 ? 1 : 0;
    m.countdown = i % 3 == 0 ? 0 : 10;
    m.ipv4 = 0x0A000000u + static_cast<uint32_t>((i * 2654435761u) & 0xFFFFFF);
    clients.push_back(std::move(m));
  }
  return clients;
}

bool write_fixture(const std::string& path, int count, std::time_t now) {
  std::vector<AvStatsEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    AvStatsEntry e;
    e.machine_id = static_cast<uint32_t>(count - i);  // another order than the client list's
    e.time = static_cast<uint32_t>(now - (i % 40 == 0 ? 400000 : 60));
    e.record.ShieldStatus = static_cast<uint32_t>(i % 4);
    e.record.FirewallStatus = 2;
    e.record.AntispamStatus = static_cast<uint32_t>(i % 3);
    e.record.PulseUpdateStatus = 2;
    e.record.LastUpdate = {static_cast<uint8_t>(1 + i % 12), static_cast<uint8_t>(1 + i % 28), 56, 8, 30, 0};
    e.record.EnginesVersion = "7.1.0." + std::to_string(i % 100);
    e.record.VirusSignatures = static_cast<uint32_t>(i * 13);
    e.record.ProductName = i % 5 == 0 ? "Vestrel Server" : "Vestrel Desktop";
    entries.push_back(std::move(e));
  }
  return AvStatsSave(path, entries, {}) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (count < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: bench_avstatus [COUNT>=1] [ROUNDS>=1]\n");
    return 2;
  }
  testing::TempDir dir("vr_bench_avstatus");
  const std::string path = dir.path() + "/avstats.dat";
  const std::time_t now = std::time(nullptr);
  if (!write_fixture(path, count, now)) return 1;
  const std::vector<proto::MachineRecord> clients = make_clients(count);

  std::vector<double> page_s, base_s;
  size_t rows = 0, page_bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    TreeListModel model;
    model.SetColumns(AvStatusColumnTitles());

    const auto t0 = Steady::now();
    std::vector<ClientAvStatsEntry> entries;
    if (!ReadClientsAvStatsFile(path, clients, now, &entries, AvStatsAge::kAny)) return 1;
    AvStatusTable table = BuildAvStatusRows(clients, entries, now);
    model.Reset(std::move(table.rows));
    model.SortByColumn(kAvName, true);
    model.SortByColumn(kAvProduct, false);
    std::vector<std::vector<QString>> texts;
    texts.reserve(static_cast<size_t>(model.TopLevelCount()));
    for (int i = 0; i < model.TopLevelCount(); ++i) {
      std::vector<QString> cells;
      for (int c = 0; c < kAvColumnCount; ++c) cells.push_back(model.CellText(model.TopLevel(i), c));
      texts.push_back(std::move(cells));
    }
    const std::string page = BuildAvStatusHtml(texts, "server");
    page_s.push_back(seconds_since(t0));
    rows = texts.size();
    page_bytes = page.size();

    const auto b0 = Steady::now();
    std::vector<AvStatsEntry> plain;
    if (AvStatsReadRecords(path, plain, {}) != 1) return 1;
    base_s.push_back(seconds_since(b0));
  }
  const double page = median(page_s), base = median(base_s);
  std::printf("bench_avstatus: %d clients and entries (%zu rows, export %zu bytes), %d rounds\n", count, rows,
              page_bytes, rounds);
  std::printf("  read, join, rows, sort, export: %.1f ms   baseline (read the file): %.1f ms\n", page * 1000,
              base * 1000);
  std::printf("  ratio: %.2f\n", base > 0 ? page / base : 0.0);
  return 0;
}
