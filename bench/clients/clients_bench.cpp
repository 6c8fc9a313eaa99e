// bench_clients: how fast the Clients and Groups pages refill and sort a large
// fleet. Fixture files machines.dat (COUNT clients) and groups.dat (GROUPS
// groups) are written into a temporary folder once; each round reads and
// decodes both, builds the Clients page's rows into its model and sorts them as
// remembered (column 0), builds the Groups page's tree (every group with its
// members) and sorts it, then sorts the Clients page by the address column
// descending, as a header click does. Every client has an antivirus entry.
// Then, with every client checked: the right-click menu's state and the
// template request file (ClientsContextMenu, WriteTemplateImportRequest and
// its save), against writing the same keys as plain text in the same run.
//
// Baseline, measured in the same run: reading and decoding the same two files
// and sorting the client names with a plain case-blind compare, the least any
// sorted list of the clients must do. The ratio says what the page's texts,
// model and natural order add to that.
//
//   bench_clients [COUNT] [GROUPS] [ROUNDS]      default: 20000 2000 5
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QString>

#include "bench/clients/bench_clock.h"
#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/base/testing/temp_dir.h"
#include "common/proto/machine_records.h"
#include "console/clients/client_commands.h"
#include "console/shell/pages/client_rows.h"
#include "console/clients/groups_tree.h"
#include "console/shell/pages/tree_list_model.h"
#include "console/shell/core/console_context.h"

namespace {

using namespace vr;
using namespace vr::console;
using vr::bench::median;
using vr::bench::seconds_since;
using vr::bench::Steady;

bool write_fixtures(const std::string& dir, int count, int groups) {
  ByteWriter machines, group_file;
  for (int i = 0; i < count; ++i) {
    proto::MachineRecord m;
    char name[32];
    std::snprintf(name, sizeof name, "ws-%d-%05d", i % 7, (i * 7919) % count);
    m.name = name;
    m.machine_id = static_cast<uint32_t>(i + 1);
    m.group_id = i % 10 == 0 ? 0 : static_cast<uint32_t>(1 + i % groups);
    m.countdown = i % 3 == 0 ? 0 : 10;
    m.agent_version = 0x02060001;
    m.os_name = i % 2 ? "Debian GNU/Linux 12" : "Windows 10 Pro";
    m.ipv4 = 0x0A000000u + static_cast<uint32_t>((i * 2654435761u) & 0xFFFFFF);
    proto::encode(machines, m);
  }
  for (int g = 0; g < groups; ++g) {
    proto::GroupRecord r;
    r.group_id = static_cast<uint32_t>(g + 1);
    r.name = "Group " + std::to_string((g * 37) % groups);
    r.description = g % 2 ? "Floor " + std::to_string(g % 9) : "";
    proto::encode(group_file, r);
  }
  return write_file_atomic(dir + "/machines.dat", machines.data()) && write_file_atomic(dir + "/groups.dat", group_file.data());
}

struct Lists {
  std::vector<proto::MachineRecord> clients;
  std::vector<proto::GroupRecord> groups;
};

bool read_lists(const std::string& dir, Lists* out) {
  const auto m = read_file(dir + "/machines.dat");
  const auto g = read_file(dir + "/groups.dat");
  if (!m || !g) return false;
  size_t trailing = 0;
  out->clients = proto::decode_machine_file(*m, &trailing);
  out->groups = proto::decode_group_file(*g, &trailing);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int groups = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  if (count < 1 || groups < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: bench_clients [COUNT>=1] [GROUPS>=1] [ROUNDS>=1]\n");
    return 2;
  }
  testing::TempDir dir("vr_bench_clients");
  if (!write_fixtures(dir.path(), count, groups)) return 1;

  std::vector<double> page_s, base_s;
  int shown = 0, group_rows = 0;
  for (int r = 0; r < rounds; ++r) {
    TreeListModel clients_model, groups_model;
    clients_model.SetColumns(QStringList(kClientColumnCount, QStringLiteral("c")));
    clients_model.SetCheckBoxes(true);
    groups_model.SetColumns({QStringLiteral("Groups"), QStringLiteral("Description")});
    SortMemory clients_sort, groups_sort;

    const auto t0 = Steady::now();
    Lists lists;
    if (!read_lists(dir.path(), &lists)) return 1;
    std::vector<ClientAvStatsEntry> av;
    av.reserve(lists.clients.size());
    for (const auto& c : lists.clients) {
      ClientAvStatsEntry e;
      e.machine_id = c.machine_id;
      e.record.EnginesVersion = "4.2";
      e.record.VirusSignatures = c.machine_id * 3;
      av.push_back(std::move(e));
    }
    clients_model.Reset(ClientRows(lists.clients, lists.groups, "server", av));
    clients_model.SortAsRemembered(clients_sort);
    groups_model.Reset(GroupRows(lists.groups, lists.clients));
    groups_model.SortAsRemembered(groups_sort);
    clients_model.SortByColumn(kClientIp, false);
    page_s.push_back(seconds_since(t0));
    shown = clients_model.TopLevelCount();
    group_rows = groups_model.TopLevelCount();

    const auto b0 = Steady::now();
    Lists plain;
    if (!read_lists(dir.path(), &plain)) return 1;
    std::vector<QString> names;
    names.reserve(plain.clients.size());
    for (const auto& c : plain.clients) names.push_back(QString::fromStdString(c.name));
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    base_s.push_back(seconds_since(b0));
  }
  const double page = median(page_s), base = median(base_s);
  std::printf("bench_clients: %d clients (%d rows), %d groups (%d rows), %d rounds\n", count, shown, groups,
              group_rows, rounds);
  std::printf("  refill and sort (both pages): %.1f ms   baseline (read, decode, sort names): %.1f ms\n",
              page * 1000, base * 1000);
  std::printf("  ratio: %.2f\n", base > 0 ? page / base : 0.0);

  // The right-click menu's state and the template request file with every
  // client checked, against writing the same keys as plain text.
  std::vector<double> menu_s, menu_base_s;
  int keys = 0;
  for (int r = 0; r < rounds; ++r) {
    Lists lists;
    if (!read_lists(dir.path(), &lists)) return 1;
    TreeListModel model;
    model.SetColumns(QStringList(kClientColumnCount, QStringLiteral("c")));
    model.SetCheckBoxes(true);
    model.Reset(ClientRows(lists.clients, lists.groups, "server", {}));
    model.SetAllChecked(true);
    const std::string request_path = dir.path() + "/request.xtmp";

    const auto t0 = Steady::now();
    std::vector<proto::MachineRecord> checked;
    for (int i = 0; i < model.TopLevelCount(); ++i) {
      const QModelIndex row = model.TopLevel(i);
      if (model.Checked(row)) checked.push_back(lists.clients[model.Data(row)]);
    }
    ClientsSelection s;
    s.checked = static_cast<int>(checked.size());
    for (const auto& c : checked) s.checked_unsupported += IsUnsupportedClient(c) ? 1 : 0;
    s.tree_rows = model.TopLevelCount();
    s.deleted = CountDeletedClients(lists.clients);
    s.unsupported = CountUnsupportedClients(lists.clients);
    const ClientsMenu menu = ClientsContextMenu(s);
    auto request = IniTreeDb::FromText(request_path, "");
    std::vector<std::string> log;
    keys = WriteTemplateImportRequest(*request, checked, ClientAddressBook(lists.clients), &log);
    if (keys < 0 || request->Save() != 0 || menu.items.empty()) return 1;
    menu_s.push_back(seconds_since(t0));

    const auto b0 = Steady::now();
    std::string text = "[Clients]\n";
    int n = 0;
    for (const auto& c : lists.clients) {
      if (c.countdown < 1 || c.machine_id == 0) continue;
      char line[32];
      std::snprintf(line, sizeof line, "%04d\t= %08X\n", n++, c.machine_id);
      text += line;
    }
    if (!write_file_atomic(request_path, text)) return 1;
    menu_base_s.push_back(seconds_since(b0));
  }
  const double menu_t = median(menu_s), menu_base = median(menu_base_s);
  std::printf("  menu state and template request, %d checked (%d keys): %.1f ms   baseline (write the keys): %.1f ms\n",
              shown, keys, menu_t * 1000, menu_base * 1000);
  std::printf("  ratio: %.2f\n", menu_base > 0 ? menu_t / menu_base : 0.0);
  return 0;
}
