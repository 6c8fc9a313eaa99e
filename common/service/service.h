// The service front end shared by the service programs: program entry, command
// line, installation as a systemd unit, start and stop through systemctl, and the
// run of the program's start / wait / stop hooks.
//
// Command line (arguments after the program name, joined by spaces; switches are
// found as substrings, so "uninstall" is tested before "install"):
//   "debug" anywhere   run in the foreground (RunService)
//   "stop"             StopInstalledService
//   "uninstall"        ServiceUninstall
//   "install"          ServiceInstall
//   no unit installed  ServiceInstall, then as below
//   without "/service" StartInstalledService (systemd then runs "<exe> /service")
//   with "/service"    RunService under systemd: foreground, stderr to the journal
//
// RunService: SIGTERM and SIGINT are blocked in the calling thread before the
// start hook runs, so every thread the hooks start inherits the block; once the
// start hook has succeeded, a thread of the front end waits for them (it sleeps
// until a signal comes or the run ends, never on a timer). The first
// such signal sets the stop flag and the stop event and calls the stop-request
// hook when there is one, else the stop hook. The stop hook runs exactly once per
// run: on that signal thread, or on the service thread when the wait hook
// returns; a second call site waits for the first call to finish. A start hook
// that fails ends the run with the hook's code (the status keeps 1066 and the
// hook's code, the process exits with the hook's code).
//
// Every message goes through ServiceTrace (stderr by default; systemd puts it in
// the service's journal). Operations return 0 or a code: an errno value, or one
// of the service codes below; ServiceErrorText gives its text.
//
// Environment: VR_SYSTEMD_UNIT_DIR (default /etc/systemd/system) is where units
// are written; VR_SYSTEMCTL names the systemctl program (default
// /usr/bin/systemctl or /bin/systemctl when present); set to an empty value it
// means "no systemctl", for tests and for machines without systemd.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vr {

// Codes of the service manager, beside errno values.
inline constexpr uint32_t kServiceDatabaseLocked = 1055;
inline constexpr uint32_t kServiceAlreadyRunning = 1056;
inline constexpr uint32_t kServiceDoesNotExist = 1060;
inline constexpr uint32_t kServiceNotActive = 1062;
inline constexpr uint32_t kServiceSpecificError = 1066;
inline constexpr uint32_t kServiceMarkedForDelete = 1072;
inline constexpr uint32_t kServiceExists = 1073;
inline constexpr uint32_t kServiceStopTimeout = 0x20000000;  // StopInstalledService gave up
// systemctl ended with status N (none of the meanings above): 0x40000000 | N.
inline constexpr uint32_t kSystemctlStatusBase = 0x40000000;

// The text of a code: the service codes above, else strerror's text.
std::string ServiceErrorText(uint32_t code);

struct ServiceDescriptor {
  std::string service_name;          // "VRSRV", "VRAGENT": the unit "<name>.service", message prefix
  std::string display_name;          // the unit's Description
  std::vector<std::string> dependencies;  // services started before this one ("<dep>.service")
  bool bind_privileged_ports = false;     // AmbientCapabilities=CAP_NET_BIND_SERVICE (agent: port 700)
  uint32_t open_files_limit = 0;          // LimitNOFILE= (0: the service manager's default)
  std::function<int()> start_hook;   // 0 started, else an error code
  std::function<int()> wait_hook;    // returns when the service should stop
  std::function<int()> stop_hook;    // stops the program's work; may find it already stopped
  std::function<void()> stop_request_hook;  // optional: what a stop request does besides the flag
  std::function<void()> install_hook;       // optional: after a successful install
};

// How the front end reaches the system; tests replace every part.
struct ServiceHostOptions {
  std::string exe_path;              // the program's own path (default /proc/self/exe)
  std::string unit_dir;              // where units are written
  std::string systemctl;             // systemctl program; empty: none
  // Runs systemctl with `args`; returns its exit status (stdout in `out`), or -1
  // when it could not be started. Default: the program above, without a shell.
  std::function<int(const std::vector<std::string>& args, std::string* out)> run_systemctl;
  std::function<void(std::string_view)> trace_sink;  // default: stderr
  std::vector<std::string> unit_environment;  // "NAME=value" lines for the unit
  std::chrono::milliseconds stop_poll_interval{500};
  int stop_polls = 40;

  // Defaults from the environment above; unit_environment takes VR_HOME,
  // VR_MACHINE_ADDR, VR_MACHINE_ROOT and VR_QCOMM_PORT_OFFSET when set, so the
  // service runs on the machine it was installed from.
  static ServiceHostOptions from_environment();
};

enum class ServiceState { kStopped, kStartPending, kRunning, kStopPending };

struct ServiceStatus {
  ServiceState state = ServiceState::kStopped;
  uint32_t exit_code = 0;            // 0, or kServiceSpecificError
  uint32_t service_exit_code = 0;    // the start hook's code when it failed
};

class ServiceFrontEnd {
 public:
  ServiceFrontEnd(ServiceDescriptor descriptor, ServiceHostOptions options);

  // The program entry after the problem-report handler: the command line as
  // above. Returns the process exit status: 0 when the operation succeeded, else
  // its code when that lies in 1..255 (a start hook's code), else 1.
  [[nodiscard]] int Main(int argc, char** argv);
  // Dispatch of the switches; returns the operation's code.
  [[nodiscard]] uint32_t ServiceCommandLine(std::string_view command_line);

  // Service manager operations; each reports through ServiceTrace.
  [[nodiscard]] bool ServiceIsInstalled();
  [[nodiscard]] uint32_t ServiceInstall();
  [[nodiscard]] uint32_t ServiceReconfigure();
  [[nodiscard]] uint32_t ServiceUninstall();
  [[nodiscard]] uint32_t StartInstalledService();
  [[nodiscard]] uint32_t StopInstalledService();

  // Runs the hooks in this process (the "/service" and "debug" paths). 0 after an
  // orderly stop, else the start hook's code.
  [[nodiscard]] int RunService();

  // A stop request as SIGTERM makes it (also usable by the program itself).
  void RequestStop();
  bool stop_requested() const { return stop_flag_.load(); }
  // Waits for the stop event; true when it is set.
  bool WaitForStop(std::chrono::milliseconds timeout);
  ServiceStatus status() const;
  // The times the signal thread of the last RunService woke, and the stop
  // signals it took (tests: it wakes for nothing else than those and the end).
  uint32_t signal_thread_wakeups() const { return signal_wakeups_.load(); }
  uint32_t stop_signals_taken() const { return signals_taken_.load(); }

  // printf-style, at most about 2 KB; the front end's only output.
  void ServiceTrace(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::string unit_name() const { return descriptor_.service_name + ".service"; }
  std::string unit_path() const;
  // What ServiceInstall writes; false (EINVAL) when a value cannot be put in a
  // unit file (a line break in a path, a name or the environment).
  [[nodiscard]] bool unit_text(std::string* out) const;

 private:
  void set_state(ServiceState s, uint32_t exit_code = 0, uint32_t service_exit_code = 0);
  void call_stop_hook_once();
  int run_systemctl(const std::vector<std::string>& args, std::string* out);
  bool has_systemctl() const;
  uint32_t write_unit_file();
  void notify(const char* state);

  // Constant after construction.
  const ServiceDescriptor descriptor_;
  const ServiceHostOptions options_;

  std::atomic<bool> stop_flag_{false};
  std::once_flag stop_hook_once_;
  mutable std::mutex mu_;                 // guards status_, stop_event_
  std::condition_variable stop_cv_;
  bool stop_event_ = false;
  ServiceStatus status_;
  std::atomic<uint32_t> signal_wakeups_{0};
  std::atomic<uint32_t> signals_taken_{0};
};

// The whole entry of a service program: installs the problem-report handler
// (display name, report mode, mode from the registry) and runs
// ServiceFrontEnd::Main with the options from the environment.
[[nodiscard]] int ServiceProgramMain(ServiceDescriptor descriptor, int argc, char** argv);

}  // namespace vr
