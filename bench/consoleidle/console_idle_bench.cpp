// bench_console_idle: the console's main window, offscreen, with its Clients
// page showing COUNT clients in GROUPS groups read from fixture files
// (machines.dat and groups.dat, written into a temporary folder and decoded as
// the console decodes the server's lists), left idle for SECONDS: the window's
// pass over its command states runs four times a second as in vrconsole, with
// the Clients page's commands asked as vrconsole asks them. Prints the CPU the
// process used over that time as a share of one core.
//
// Baseline, measured in the same run: the same window with an empty client
// list, idle as long. The ratio says what the clients add to doing nothing.
//
//   bench_console_idle [--seconds S] [--clients COUNT] [--groups GROUPS]
//   default: 60 20000 2000
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/proto/machine_records.h"
#include "console/clients/CPageClients.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "console/clients/client_commands.h"
#include "console/app/clients_tab.h"
#include "console/shell/core/console_context.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/console_ui_bridge.h"

namespace {

using namespace vr;
using namespace vr::console;

bool write_fixtures(const std::string& dir, int count, int groups) {
  ByteWriter machines, group_file;
  for (int i = 0; i < count; ++i) {
    proto::MachineRecord m;
    char name[32];
    std::snprintf(name, sizeof name, "ws-%d-%05d", i % 7, (i * 7919) % count);
    m.name = name;
    m.machine_id = static_cast<uint32_t>(i + 1);
    m.group_id = i % 10 == 0 || groups == 0 ? 0 : static_cast<uint32_t>(1 + i % groups);
    m.countdown = i % 3 == 0 ? 0 : 10;
    m.agent_version = 0x02060001;
    m.os_name = i % 2 ? "Debian GNU/Linux 12" : "Windows 10 Pro";
    m.ipv4 = 0x0A000000u + static_cast<uint32_t>((i * 2654435761u) & 0xFFFFFF);
    m.deleted = i % 1000 == 999 ? 1 : 0;
    proto::encode(machines, m);
  }
  for (int g = 0; g < groups; ++g) {
    proto::GroupRecord r;
    r.group_id = static_cast<uint32_t>(g + 1);
    r.name = "Group " + std::to_string(g);
    proto::encode(group_file, r);
  }
  return write_file_atomic(dir + "/machines.dat", machines.data()) &&
         write_file_atomic(dir + "/groups.dat", group_file.data());
}

bool read_fixtures(const std::string& dir, ClientTables* out) {
  const auto m = read_file(dir + "/machines.dat");
  const auto g = read_file(dir + "/groups.dat");
  if (!m || !g) return false;
  size_t trailing = 0;
  out->clients = proto::decode_machine_file(*m, &trailing);
  out->groups = proto::decode_group_file(*g, &trailing);
  return true;
}

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs the event loop until `done` holds, looking every 10 ms; false when
// `limit_ms` passed first.
bool run_until(const std::function<bool()>& done, int limit_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// The share of a core the process used while the event loop ran idle for
// `seconds`.
double idle_share(int seconds) {
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  const double cpu0 = cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  loop.exec();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  return (cpu_seconds() - cpu0) / wall;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "?" : one;
}

// The window of one console with its Clients page shown, holding `tables`.
// Returns the share of a core it used idle for `seconds`, or a negative value
// when the page did not fill.
double measure(const std::string& home, const ClientTables& tables, int seconds) {
  ConsoleContext ctx(home);
  ctx.connection = kConnected;
  ctx.set_server_name("srv");
  CConsoleUiBridge bridge;
  ClientsPagesEnv env{ctx, bridge, nullptr, DefaultMessageBox(), DefaultPickGroup(), DefaultEditGroup(), {}};
  env.rows_link = &bridge.ClientsPage();
  auto frame = std::make_unique<CMainFrame>(&ctx, home + "/root");
  bridge.SetFrame(frame.get());
  frame->Hooks().clients_tab = [&env](CFrameServices* services, QWidget* parent) {
    return MakeClientsTab(env, services, parent);
  };
  CPageClients* page = nullptr;
  // As vrconsole asks the Clients page for its commands' states.
  frame->Hooks().clients_command_state = [&page](int command) -> std::optional<bool> {
    if (page == nullptr) return std::nullopt;
    return ClientsCommandEnabled(page->Selection(), command);
  };
  // The tables are in place before the page's first load, which the tab's
  // activation starts.
  ctx.tables.assign(tables);
  frame->ActivateTabView(0);
  frame->resize(1280, 800);
  frame->show();
  page = qobject_cast<CPageClients*>(frame->RightView()->GetPage(0));
  double share = -1;
  if (page != nullptr) {
    bool answered = false;
    // A load still running from the activation is waited out, then the page
    // is filled once more from the tables.
    if (run_until([&] { return !page->Busy(); }, 600000)) {
      (void)page->LoadClientsTree(false, [&answered](int) { answered = true; });
    }
    if (run_until([&] { return answered && !page->Busy(); }, 600000) &&
        (page->Tree()->Model()->TopLevelCount() > 0) == !tables.clients.empty()) {
      share = idle_share(seconds);
    }
  }
  page = nullptr;
  bridge.SetFrame(nullptr);
  frame.reset();
  (void)ctx.workers().stop_and_join(std::chrono::milliseconds(5000));
  return share;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60, count = 20000, groups = 2000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    int* target = a == "--seconds" ? &seconds : a == "--clients" ? &count : a == "--groups" ? &groups : nullptr;
    if (target == nullptr || i + 1 >= argc) {
      std::fprintf(stderr, "usage: bench_console_idle [--seconds S] [--clients COUNT] [--groups GROUPS]\n");
      return 2;
    }
    *target = std::atoi(argv[++i]);
  }
  if (seconds < 1 || count < 1 || groups < 0) return 2;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  vr::testing::TempDir dir("bench_console_idle");
  ClientTables fleet;
  if (!write_fixtures(dir.path(), count, groups) || !read_fixtures(dir.path(), &fleet)) {
    std::fprintf(stderr, "the fixture files could not be written or read\n");
    return 1;
  }
  std::printf("bench_console_idle: %zu clients in %zu groups from fixture files, %d s idle each, load average %s\n",
              fleet.clients.size(), fleet.groups.size(), seconds, load_average().c_str());
  std::fflush(stdout);
  const double base = measure(dir.path() + "/empty", ClientTables{}, seconds);
  const double full = measure(dir.path() + "/full", fleet, seconds);
  if (base < 0 || full < 0) {
    std::fprintf(stderr, "the Clients page did not fill\n");
    return 1;
  }
  std::printf("baseline (no clients): idle cpu %.3f %% of a core\n", base * 100);
  std::printf("ratio to the baseline: %.2f\n", base > 0 ? full / base : 0.0);
  std::printf("load average after: %s\n", load_average().c_str());
  std::printf("idle cpu %.3f %% of a core\n", full * 100);
  return 0;
}
