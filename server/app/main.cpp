// vrserver: the management server program. Installs the problem-report handler,
// then hands the command line to the service front end ("install", "uninstall",
// "stop", "/service", "debug") with the server's start, wait and stop hooks.
//
// Environment: VR_HOME (the server's folder; default the executable's folder),
// VR_MACHINE_ADDR (the address its endpoint binds to), VR_MACHINE_ROOT,
// VR_QCOMM_PORT_OFFSET; VR_TEST_MAINTENANCE_MS (tests only: the maintenance
// passes that many milliseconds apart instead of 34 s); VR_TEST_COUNTDOWN_MS
// (tests only: the machines' countdown passes that many milliseconds apart
// instead of 5 s, so a machine that fell silent goes offline after ten of
// them); VR_TEST_LOGIN_LOCK_MS (tests only: an address that guessed wrong
// passwords is first locked out for that many milliseconds instead of 1 s).
// It sets VR_SERVER_PID to its own process id, so the settings tool it starts
// (which inherits the environment) can wait for its end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "common/base/machine_env.h"
#include "common/crash/crash_handler.h"
#include "common/qft/qft.h"
#include "common/service/service.h"
#include "common/strings/string_table.h"
#include "server/core/server.h"

#ifndef VR_VERSION
#define VR_VERSION "0"
#endif

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vrserver %s\n", VR_VERSION);
      return 0;
    }
  }
  // Before any thread exists: setenv is not safe beside other threads.
  (void)::setenv("VR_SERVER_PID", std::to_string(::getpid()).c_str(), 1);
  vr::ProblemReportSettings report;
  report.app_name = "vrserver";
  (void)vr::InstallProblemReportHandler(report);

  vr::server::ServerConfig config;
  config.env = vr::MachineEnv::from_environment();
  if (config.env.home.empty()) config.env.home = vr::executable_dir();
  // The template texts come from the string table when it has them.
  const vr::StringTable& texts = vr::program_string_table();
  if (const char* t = texts.find(133)) config.template_texts.smtp_server = t;
  if (const char* t = texts.find(134)) config.template_texts.greetings = t;
  if (const char* t = texts.find(135)) config.template_texts.from = t;
  // For tests: the passes of the task time-outs and of the machines'
  // countdowns this many ms apart.
  for (const auto& [name, interval] : {std::pair{"VR_TEST_MAINTENANCE_MS", &config.maintenance_interval},
                                      std::pair{"VR_TEST_COUNTDOWN_MS", &config.countdown_interval}}) {
    if (const char* v = std::getenv(name); v && *v) {
      const long ms = std::strtol(v, nullptr, 10);
      if (ms > 0) *interval = std::chrono::milliseconds(ms);
    }
  }
  if (const char* v = std::getenv("VR_TEST_LOGIN_LOCK_MS"); v && *v) {
    const long ms = std::strtol(v, nullptr, 10);
    if (ms > 0) config.login_guard.first_lock_ms = static_cast<uint64_t>(ms);
  }
  // The server is made in the start hook: the front end has blocked the stop
  // signals by then, so no thread of the server can take them.
  std::unique_ptr<vr::server::Server> server;

  vr::ServiceDescriptor d;
  d.service_name = "VRSRV";
  d.open_files_limit = vr::server::kServiceOpenFiles;
  const char* display = texts.find(107);
  d.display_name = display ? display : "";
  d.start_hook = [&server, &config] {
    server = std::make_unique<vr::server::Server>(config);
    return static_cast<int>(server->ServerStart());
  };
  d.wait_hook = [&server] { return server ? static_cast<int>(server->ServerWaitForStop()) : 0; };
  d.stop_hook = [&server] { return server ? static_cast<int>(server->ServerStop()) : 0; };
  // The machine's agent finds the installed server's folder in the registry store.
  d.install_hook = [&config] {
    if (!vr::QftRecordServerProductPath(config.env.machine_root, config.env.home)) {
      std::fprintf(stderr, "vrserver: cannot record the server folder in the registry store under %s\n",
                   config.env.machine_root.c_str());
    }
  };
  d.stop_request_hook = [&server] {
    if (server) (void)server->ServerRequestStop();
  };
  return vr::ServiceProgramMain(std::move(d), argc, argv);
}
