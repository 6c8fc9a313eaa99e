// impexp: the settings import/export tool that the server starts for 8922 and
// 8925. Command line: the category mask ("%08X") and the mode (1 export,
// 2 import); it works on the server folder (VR_HOME, else its own folder),
// waits first for the server named by VR_SERVER_PID to end, and starts the
// server beside it again when done. Its steps go to "impexp.log" there.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/machine_env.h"
#include "common/port/log_file.h"
#include "tools/impexp/impexp_run.h"
#include "tools/impexp/server_restart.h"

#ifndef VR_VERSION
#define VR_VERSION "0"
#endif

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("impexp %s\n", VR_VERSION);
    return 0;
  }
  vr::MachineEnv env = vr::MachineEnv::from_environment();
  std::string home = env.home.empty() ? vr::executable_dir() : env.home;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(home, ec);
  if (!ec) home = absolute.lexically_normal().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();

  vr::LogFile log(vr::path_join(home, "impexp.log"), false);
  vr::impexp::ToolContext ctx;
  ctx.home = home;
  ctx.log = [&log](std::string_view t) { log.log_stamped("%.*s", static_cast<int>(t.size()), t.data()); };
  if (const char* pid = std::getenv("VR_SERVER_PID")) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(pid, &end, 10);
    if (end != pid && *end == '\0' && v > 0 && v < 0x7FFFFFFFul) ctx.server_pid = static_cast<uint32_t>(v);
  }
  const std::string server = vr::path_join(vr::executable_dir(), "vrserver");
  ctx.restart = [&] { return vr::impexp::restart_server(server, ctx.log); };
  const std::vector<std::string> words(argv + 1, argv + argc);
  return vr::impexp::run_impexp(words, ctx);
}
