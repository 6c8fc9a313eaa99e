// The front end's entry, command line and run of the hooks.
//
// RunService blocks SIGTERM and SIGINT in the calling thread before the start
// hook, so threads the hooks start inherit the block and the signals can only
// be taken by the front end's own signal thread (a signalfd, and an event that
// ends its wait when the run ends). Under systemd the states are reported with the notify
// protocol (READY=1 once started, STOPPING=1 at a stop request), which is what
// makes "systemctl start" wait for the start hook and fail when it fails.
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/crash/crash_handler.h"
#include "common/service/service.h"

namespace vr {

ServiceFrontEnd::ServiceFrontEnd(ServiceDescriptor descriptor, ServiceHostOptions options)
    : descriptor_(std::move(descriptor)), options_(std::move(options)) {}

void ServiceFrontEnd::ServiceTrace(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (options_.trace_sink) {
    options_.trace_sink(buf);
  } else {
    std::fputs(buf, stderr);
    std::fflush(stderr);
  }
}

int ServiceFrontEnd::Main(int argc, char** argv) {
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  uint32_t code = ServiceCommandLine(command_line);
  if (code == 0) return 0;
  return code <= 255 ? static_cast<int>(code) : 1;
}

uint32_t ServiceFrontEnd::ServiceCommandLine(std::string_view cmd) {
  auto has = [&](std::string_view sw) { return cmd.find(sw) != std::string_view::npos; };
  // Foreground run; the hidden-window background mode of older systems has no
  // counterpart here.
  if (has("debug")) return static_cast<uint32_t>(RunService());
  if (has("stop")) return StopInstalledService();
  if (has("uninstall")) return ServiceUninstall();
  if (has("install")) return ServiceInstall();
  if (!ServiceIsInstalled()) {
    if (uint32_t code = ServiceInstall(); code != 0) return code;
  }
  if (!has("/service")) return StartInstalledService();
  return static_cast<uint32_t>(RunService());
}

void ServiceFrontEnd::notify(const char* state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || *path == '\0') return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t len = std::strlen(path);
  if (len >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, path, len);
  if (path[0] == '@') addr.sun_path[0] = '\0';  // abstract socket
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  (void)::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
  ::close(fd);
}

void ServiceFrontEnd::set_state(ServiceState s, uint32_t exit_code, uint32_t service_exit_code) {
  std::lock_guard<std::mutex> lock(mu_);
  status_.state = s;
  status_.exit_code = exit_code;
  status_.service_exit_code = service_exit_code;
}

ServiceStatus ServiceFrontEnd::status() const {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

void ServiceFrontEnd::call_stop_hook_once() {
  std::call_once(stop_hook_once_, [this] {
    if (descriptor_.stop_hook) (void)descriptor_.stop_hook();
  });
}

void ServiceFrontEnd::RequestStop() {
  bool first = !stop_flag_.exchange(true);
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_event_ = true;
    if (status_.state == ServiceState::kRunning) status_.state = ServiceState::kStopPending;
  }
  stop_cv_.notify_all();
  if (!first) return;
  notify("STOPPING=1");
  if (descriptor_.stop_request_hook) {
    descriptor_.stop_request_hook();
  } else {
    call_stop_hook_once();
  }
}

bool ServiceFrontEnd::WaitForStop(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return stop_cv_.wait_for(lock, timeout, [this] { return stop_event_; });
}

int ServiceFrontEnd::RunService() {
  const char* name = descriptor_.service_name.c_str();
  sigset_t stop_signals, old_mask;
  ::sigemptyset(&stop_signals);
  ::sigaddset(&stop_signals, SIGTERM);
  ::sigaddset(&stop_signals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, &old_mask);
  auto restore_mask = [&] {
    // A signal that came after the signal thread ended is dropped, not let
    // through to end the process with the default action.
    timespec zero{};
    while (::sigtimedwait(&stop_signals, nullptr, &zero) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  };

  set_state(ServiceState::kStartPending);
  int rc = descriptor_.start_hook ? descriptor_.start_hook() : 0;
  if (rc != 0) {
    ServiceTrace("%s: initialization failed ! (error code: %d)\n", name, rc);
    set_state(ServiceState::kStopped, kServiceSpecificError, static_cast<uint32_t>(rc));
    std::string state = "STATUS=initialization failed (error code: " + std::to_string(rc) + ")";
    notify(state.c_str());
    restore_mask();
    return rc;
  }
  set_state(ServiceState::kRunning);
  notify("READY=1");

  // The signal thread sleeps until a stop signal comes or the run ends (the
  // end event); without the descriptors it looks for signals every 100 ms.
  const int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
  const int end_fd = ::eventfd(0, EFD_CLOEXEC);
  signal_wakeups_ = 0;
  signals_taken_ = 0;
  std::jthread signal_thread([this, stop_signals, signal_fd, end_fd](std::stop_token token) {
    const bool sleeps = signal_fd >= 0 && end_fd >= 0;
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {end_fd, POLLIN, 0}};
    while (!token.stop_requested()) {
      int sig = 0;
      if (sleeps) {
        const int n = ::poll(fds, 2, -1);
        ++signal_wakeups_;
        signalfd_siginfo info{};
        if (n > 0 && (fds[0].revents & POLLIN) != 0 && ::read(signal_fd, &info, sizeof info) == sizeof info) {
          sig = static_cast<int>(info.ssi_signo);
        }
      } else {
        timespec tick{0, 100 * 1000 * 1000};
        sig = ::sigtimedwait(&stop_signals, nullptr, &tick);
        ++signal_wakeups_;
      }
      if (sig == SIGTERM || sig == SIGINT) {
        ++signals_taken_;
        RequestStop();
      }
    }
  });

  if (descriptor_.wait_hook) {
    (void)descriptor_.wait_hook();
  } else {
    while (!WaitForStop(std::chrono::hours(1))) {
    }
  }
  call_stop_hook_once();  // waits when the signal thread is running it
  signal_thread.request_stop();
  if (end_fd >= 0) {
    const uint64_t one = 1;
    (void)!::write(end_fd, &one, sizeof one);
  }
  signal_thread.join();
  if (signal_fd >= 0) ::close(signal_fd);
  if (end_fd >= 0) ::close(end_fd);

  ServiceTrace("%s: uninitialized\n", name);
  set_state(ServiceState::kStopped);
  restore_mask();
  return 0;
}

int ServiceProgramMain(ServiceDescriptor descriptor, int argc, char** argv) {
  ProblemReportSettings report;
  report.app_name = descriptor.display_name.empty() ? descriptor.service_name : descriptor.display_name;
  report.mode = ProblemReportMode::kReport;
  report.flags = kProblemReportAsUser | kProblemReportFromRegistry;
  if (int rc = InstallProblemReportHandler(report); rc != 0) {
    std::fprintf(stderr, "%s: the problem-report handler could not be installed: %s\n",
                 descriptor.service_name.c_str(), std::strerror(rc));
  }
  ServiceFrontEnd front_end(std::move(descriptor), ServiceHostOptions::from_environment());
  return front_end.Main(argc, argv);
}

}  // namespace vr
