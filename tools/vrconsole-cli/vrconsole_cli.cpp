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
//   vrconsole-cli --server ADDR --password-file F [--retries N] COMMAND...
//       starts as the console does and runs the commands in order, logging in
//       first through the connect sequence (its dialog answered with ADDR and
//       the first line of F; after a refused login it is answered again N more
//       times, then cancelled): login, logoff, passwd FILE, clients, groups,
//       sched, tasks, time, avs ID, newtask FILE, wait S (cli_session.h).
//       Every message received and every "ui ..." call is printed as with
//       listen. Exit 0; 10 the login failed, 11 a request failed, or the
//       start-up's code.
//   vrconsole-cli --version
// Environment: VR_HOME (the console's folder; default the executable's),
// VR_MACHINE_ADDR, VR_QCOMM_PORT_OFFSET. Exit status 1 for a wrong command line.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/base/ipv4.h"
#include "common/base/machine_env.h"
#include "common/strings/string_table.h"
#include "console/shell/core/console_app.h"
#include "tools/vrconsole-cli/cli_session.h"
#include "tools/vrconsole-cli/message_text.h"
#include "tools/vrconsole-cli/printing_ui.h"

namespace {

// Set by SIGINT and SIGTERM (a lock-free atomic, safe in a handler).
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_signal(int) { g_stop.store(true); }

void catch_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int usage() {
  std::fprintf(stderr,
               "usage: vrconsole-cli listen [--timeout S] [--server ADDR]\n"
               "       vrconsole-cli --server ADDR --password-file F [--retries N] COMMAND...\n"
               "         COMMAND: login logoff passwd FILE clients groups sched tasks time\n"
               "                  avs ID newtask FILE wait S\n"
               "       vrconsole-cli --version\n");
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

  catch_stop_signals();
  vr::set_message_box_handler(&print_box);

  vr::console_cli::PrintingUi ui;
  vr::console::ConsoleApp app(env, ui);
  app.on_message = [&ui](const qcomm::ReceivedMessage& msg) { ui.print(vr::console_cli::message_text(msg)); };
  if (server != 0) app.context().server_ipv4 = server;
  const int rc = app.InitInstance();
  if (rc != vr::console::kExitOk) {
    std::fprintf(stderr, "vrconsole-cli: %s\n", vr::console::StartCodeText(rc, env.home).c_str());
    return rc;
  }
  // The notices of a logged-in server are applied, as a connected console does.
  if (server != 0) app.context().connection = vr::console::kConnected;
  ui.print("started addr=" + vr::format_ipv4(env.machine_addr) + " folder=" + env.home);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (!g_stop.load() && !ui.close_requested) {
    if (timeout_s > 0 && std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  app.ExitInstance();
  ui.print("stopped");
  return 0;
}

int cmd_requests(int argc, char** argv) {
  std::string server, password_file;
  long retries = 0;
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--server" && i + 1 < argc) {
      server = argv[++i];
    } else if (a == "--password-file" && i + 1 < argc) {
      password_file = argv[++i];
    } else if (a == "--retries" && i + 1 < argc) {
      char* end = nullptr;
      retries = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || retries < 0 || retries > 100) return usage();
    } else if (a.rfind("--", 0) == 0) {
      return usage();
    } else {
      words.push_back(a);
    }
  }
  if (server.empty() || password_file.empty()) return usage();
  std::string error;
  const auto commands = vr::console_cli::ParseCommands(words, &error);
  if (!commands) {
    std::fprintf(stderr, "vrconsole-cli: %s\n", error.c_str());
    return usage();
  }
  std::string password;
  if (!vr::console_cli::LoadPasswordFile(password_file, &password)) {
    std::fprintf(stderr, "vrconsole-cli: cannot read the password file %s\n",
                 vr::console_cli::escaped(password_file).c_str());
    return vr::console_cli::kExitUsage;
  }
  vr::MachineEnv env = vr::MachineEnv::from_environment();
  if (env.home.empty()) env.home = vr::executable_dir();
  catch_stop_signals();
  vr::set_message_box_handler(&print_box);

  vr::console_cli::PrintingUi ui;
  ui.set_login(server, password, 1 + static_cast<int>(retries));
  vr::console::ConsoleApp app(env, ui);
  app.on_message = [&ui](const qcomm::ReceivedMessage& msg) { ui.print(vr::console_cli::message_text(msg)); };
  const int rc = app.InitInstance();
  if (rc != vr::console::kExitOk) {
    std::fprintf(stderr, "vrconsole-cli: %s\n", vr::console::StartCodeText(rc, env.home).c_str());
    return rc;
  }
  ui.print("started addr=" + vr::format_ipv4(env.machine_addr) + " folder=" + env.home);
  int result = 0;
  {
    vr::console_cli::CliSession session(app, ui, env.machine_root, g_stop);
    result = session.run(*commands);
  }
  app.ExitInstance();
  ui.print("stopped");
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vrconsole-cli %s\n", VR_VERSION);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "listen") == 0) return cmd_listen(argc - 2, argv + 2);
  if (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0) return cmd_requests(argc - 1, argv + 1);
  return usage();
}
