// demosvc: the smallest service program, to see the front end and the
// problem-report handler before the real services.
//
//   demosvc debug                 run in the foreground until SIGTERM or SIGINT
//   demosvc install|uninstall|stop|/service   as every service program
//   demosvc crash                 install the problem-report handler and fault
//   demosvc --version
//
// The hooks log one line per step to stderr and to "demosvc.log" in $VR_HOME
// (default: the program's folder). The start hook fails with the code in
// $VRDEMO_START_FAILS when that is set, to show a failed start.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unistd.h>

#include "common/base/file_util.h"
#include "common/base/machine_env.h"
#include "common/crash/crash_handler.h"
#include "common/service/service.h"

namespace {

constexpr const char* kServiceName = "VRDEMO";
constexpr const char* kDisplayName = "Vestrel demo service";

class DemoService {
 public:
  explicit DemoService(std::string log_path) : log_path_(std::move(log_path)) {}

  int start() {
    log("started, pid " + std::to_string(::getpid()));
    if (const char* fail = std::getenv("VRDEMO_START_FAILS")) {
      int code = std::atoi(fail);
      if (code != 0) {
        log("start fails with " + std::to_string(code));
        return code;
      }
    }
    return 0;
  }
  int wait() {
    log("running; waiting for a stop request");
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return stop_; });
    return 0;
  }
  int stop() {
    log("stop requested");
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    return 0;
  }

 private:
  void log(const std::string& what) {
    std::string line = std::string("demosvc: ") + what + "\n";
    std::fputs(line.c_str(), stderr);
    if (FILE* f = std::fopen(log_path_.c_str(), "a")) {  // one line per call, opened each time
      std::fputs(line.c_str(), f);
      std::fclose(f);
    }
  }

  std::string log_path_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
};

[[gnu::noinline]] void fault() {
  volatile int* p = reinterpret_cast<volatile int*>(16);
  *p = 1;
}

int crash() {
  vr::ProblemReportSettings s;
  s.app_name = kDisplayName;
  s.flags = vr::kProblemReportAsUser | vr::kProblemReportFromRegistry;
  if (int rc = vr::InstallProblemReportHandler(s); rc != 0) {
    std::fprintf(stderr, "demosvc: handler not installed: %s\n", std::strerror(rc));
    return 1;
  }
  vr::ProblemReportConfig c = vr::InstalledProblemReportConfig();
  std::fprintf(stderr, "demosvc: mode %u, reports in %s, tool %s; faulting now\n",
               static_cast<unsigned>(c.mode), c.temp_dir.c_str(),
               c.tool_path.empty() ? "(none)" : c.tool_path.c_str());
  fault();
  return 1;  // not reached
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("demosvc %s\n", VR_VERSION);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "crash") == 0) return crash();

  vr::MachineEnv env = vr::MachineEnv::from_environment();
  std::string home = env.home.empty() ? vr::executable_dir() : env.home;
  DemoService demo(vr::path_join(home, "demosvc.log"));
  vr::ServiceDescriptor d;
  d.service_name = kServiceName;
  d.display_name = kDisplayName;
  d.start_hook = [&demo] { return demo.start(); };
  d.wait_hook = [&demo] { return demo.wait(); };
  d.stop_hook = [&demo] { return demo.stop(); };
  return vr::ServiceProgramMain(std::move(d), argc, argv);
}
