// vrconsole-cli: the console's core without windows.
//
//   vrconsole-cli listen [--timeout S] [--server ADDR]
//       starts as the console does (one per VR_HOME, folders, log, endpoint 8300,
//       the probe of the local agent, vrconsole.ini) and runs its dispatcher,
//       printing "started" and then one line per message received,
//         msg from=127.77.0.1:8200 id=108040 name=client-up len=328 machine=... name=pc1 ...
//       followed by lines "ui ..." for what the windows would have been asked to
//       do. --server gives the server address that the dispatcher's workers talk to
//       (the address a console logs in to). Ends on SIGINT or SIGTERM, on "close"
//       from another program, or after S seconds (exit 0); a failed start ends with
//       the start-up's exit code (2 another console runs in this folder, 4 endpoint,
//       5 no local agent, ...).
//   vrconsole-cli --version
// Environment: VR_HOME (the console's folder; default the executable's),
// VR_MACHINE_ADDR, VR_QCOMM_PORT_OFFSET. Exit status 1 for a wrong command line.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/base/ipv4.h"
#include "common/base/machine_env.h"
#include "common/strings/string_table.h"
#include "console/shell/core/console_app.h"
#include "tools/vrconsole-cli/message_text.h"
#include "tools/vrconsole-cli/printing_ui.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: vrconsole-cli listen [--timeout S] [--server ADDR]\n       vrconsole-cli --version\n");
  return 1;
}

void print_box(const char* text, const char* caption) {
  std::printf("ui box caption=\"%s\" text=\"%s\"\n", vr::console_cli::escaped(caption).c_str(),
              vr::console_cli::escaped(text).c_str());
  std::fflush(stdout);
}

int cmd_listen(int argc, char** argv) {
  long timeout_s = 0;
  uint32_t server = 0;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      char* end = nullptr;
      timeout_s = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || timeout_s < 0) return usage();
    } else if (std::strcmp(argv[i], "--server") == 0 && i + 1 < argc) {
      auto a = vr::parse_ipv4(argv[++i]);
      if (!a) return usage();
      server = *a;
    } else {
      return usage();
    }
  }
  vr::MachineEnv env = vr::MachineEnv::from_environment();
  if (env.home.empty()) env.home = vr::executable_dir();

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  vr::set_message_box_handler(&print_box);

  vr::console_cli::PrintingUi ui;
  vr::console::ConsoleApp app(env, ui);
  app.on_message = [&ui](const qcomm::ReceivedMessage& msg) { ui.print(vr::console_cli::message_text(msg)); };
  if (server != 0) app.context().server_ipv4 = server;
  const int rc = app.InitInstance();
  if (rc != vr::console::kExitOk) return rc;
  // The notices of a logged-in server are applied, as a connected console does.
  if (server != 0) app.context().connection = vr::console::kConnected;
  ui.print("started addr=" + vr::format_ipv4(env.machine_addr) + " folder=" + env.home);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (!g_stop && !ui.close_requested) {
    if (timeout_s > 0 && std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  app.ExitInstance();
  ui.print("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vrconsole-cli %s\n", VR_VERSION);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "listen") == 0) return cmd_listen(argc - 2, argv + 2);
  return usage();
}
