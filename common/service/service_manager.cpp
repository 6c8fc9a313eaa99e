// The service manager operations of the front end, on systemd: a service is
// installed when its unit file is in the unit folder; it is enabled, started,
// stopped and queried with systemctl. Each operation reports through
// ServiceTrace with the texts the services have always written, and returns 0
// or a code (see ServiceErrorText). Tolerated codes (already running at start,
// not installed at uninstall, a stop request that could not be sent) are
// reported and return 0.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include "common/base/file_util.h"
#include "common/service/service.h"

namespace vr {

namespace {

// systemctl's statuses as codes: 4 no permission, 5 no such unit, -1 it could not be run.
uint32_t systemctl_code(int status) {
  // This test must stand before the mask below, where -1 & 0xFF would turn a failed run into
  // status 255.
  if (status < 0) return ENOENT;
  if (status == 4) return EACCES;
  if (status == 5) return kServiceDoesNotExist;
  // Other statuses keep their number above the base: status 3 becomes kSystemctlStatusBase + 3.
  return kSystemctlStatusBase + static_cast<uint32_t>(status & 0xFF);
}

// systemctl ends its answers with a newline; cutting there lets the callers compare with "active"
// exactly. Text without a newline comes back whole, and empty text stays empty.
std::string first_line(const std::string& s) {
  size_t nl = s.find('\n');
  return nl == std::string::npos ? s : s.substr(0, nl);
}

}  // namespace

// Asks the file system and not systemctl, so it also answers on machines without systemd. A
// directory or other non-regular file at the unit's path counts as not installed.
bool ServiceFrontEnd::ServiceIsInstalled() {
  struct stat st {};
  if (::stat(unit_path().c_str(), &st) == 0) return S_ISREG(st.st_mode);
  // These two say that the path is not there, a normal answer. Other errors, such as EACCES, are
  // traced but still return false.
  if (errno != ENOENT && errno != ENOTDIR) {
    uint32_t code = static_cast<uint32_t>(errno);
    ServiceTrace("%s: cannot open service control manager ! (error code: 0x%x, which means:%s).\n",
                 descriptor_.service_name.c_str(), code, ServiceErrorText(code).c_str());
  }
  return false;
}

uint32_t ServiceFrontEnd::write_unit_file() {
  if (options_.exe_path.empty()) return ENOENT;
  std::string text;
  if (!unit_text(&text)) return EINVAL;
  std::error_code ec;
  std::filesystem::create_directories(options_.unit_dir, ec);
  // A failed write with errno at 0 must not return 0, which the callers read as success, so EIO
  // takes its place. A folder that could not be created shows up here too.
  if (!write_file_atomic(unit_path(), text)) return errno != 0 ? static_cast<uint32_t>(errno) : EIO;
  return 0;
}

// Both paths end in ServiceReconfigure, whose code replaces the first one: an existing unit is
// traced as a failed install with kServiceExists, then rewritten, and the result can still be 0.
uint32_t ServiceFrontEnd::ServiceInstall() {
  const char* name = descriptor_.service_name.c_str();
  uint32_t code = ServiceIsInstalled() ? kServiceExists : write_unit_file();
  if (code != 0) {
    ServiceTrace("%s: service install failed ! (error code: 0x%x, which means:%s).\n", name, code,
                 ServiceErrorText(code).c_str());
    ServiceTrace("%s: attempting to reconfigure the service\n", name);
    code = ServiceReconfigure();
  } else {
    code = ServiceReconfigure();
    if (code == 0) ServiceTrace("%s: the service was successfully installed.\n", name);
  }
  // Runs after the rewrite of an existing unit as well as after a first install, so the hook must
  // bear repetition.
  if (code == 0 && descriptor_.install_hook) descriptor_.install_hook();
  return code;
}

uint32_t ServiceFrontEnd::ServiceReconfigure() {
  const char* name = descriptor_.service_name.c_str();
  auto fail = [&](uint32_t code) {
    ServiceTrace("%s: service reconfiguration failed ! (error code: 0x%x, which means:%s).\n", name,
                 code, ServiceErrorText(code).c_str());
    return code;
  };
  // The running instance goes first, so it never runs under a changed unit.
  if (has_systemctl()) (void)StopInstalledService();
  if (uint32_t code = write_unit_file(); code != 0) return fail(code);
  if (!has_systemctl()) {
    ServiceTrace("%s: systemctl not found; the unit %s was written but not enabled\n", name,
                 unit_path().c_str());
    return 0;
  }
  std::string out;
  // The reload comes after the write, so that systemd knows the new text, and before enable, which
  // acts on it.
  if (int st = run_systemctl({"daemon-reload"}, &out); st != 0) return fail(systemctl_code(st));
  if (int st = run_systemctl({"enable", unit_name()}, &out); st != 0) return fail(systemctl_code(st));
  return 0;
}

uint32_t ServiceFrontEnd::ServiceUninstall() {
  const char* name = descriptor_.service_name.c_str();
  if (!ServiceIsInstalled()) {
    ServiceTrace("%s: service uninstall failed ! (error code: 0x%x, which means:%s).\n", name,
                 kServiceDoesNotExist, ServiceErrorText(kServiceDoesNotExist).c_str());
    return 0;
  }
  std::string out;
  if (has_systemctl()) {
    // Disabling comes before the unlink, while systemctl can still find the unit file.
    if (int st = run_systemctl({"disable", unit_name()}, &out); st != 0) {
      uint32_t code = systemctl_code(st);
      ServiceTrace("%s: service uninstall failed ! (error code: 0x%x, which means:%s).\n", name, code,
                   ServiceErrorText(code).c_str());
      ServiceTrace("%s: Bypassing the error.\n", name);
    }
  }
  if (::unlink(unit_path().c_str()) != 0 && errno != ENOENT) {
    uint32_t code = static_cast<uint32_t>(errno);
    ServiceTrace("%s: service uninstall failed ! (error code: 0x%x, which means:%s).\n", name, code,
                 ServiceErrorText(code).c_str());
    return code;
  }
  if (has_systemctl()) (void)run_systemctl({"daemon-reload"}, &out);
  ServiceTrace("%s: the service was successfully uninstalled.\n", name);
  return 0;
}

uint32_t ServiceFrontEnd::StartInstalledService() {
  const char* name = descriptor_.service_name.c_str();
  auto fail = [&](uint32_t code) {
    ServiceTrace("%s: service start failed !\n (Error code: 0x%x, which means:%s).\n", name, code,
                 ServiceErrorText(code).c_str());
    return code;
  };
  if (!ServiceIsInstalled()) return fail(kServiceDoesNotExist);
  if (!has_systemctl()) {
    ServiceTrace("%s: systemctl not found\n", name);
    return fail(ENOENT);
  }
  std::string out;
  int st = run_systemctl({"is-active", unit_name()}, &out);
  // is-active exits with a nonzero status for a unit that is not active, so the printed state
  // decides; st >= 0 rules out a call that could not be run.
  if (st >= 0 && first_line(out) == "active") {
    (void)fail(kServiceAlreadyRunning);
    return 0;
  }
  st = run_systemctl({"start", unit_name()}, &out);
  if (st == 0) {
    ServiceTrace("%s: service started.\n", name);
    return 0;
  }
  // A start hook that failed ended the process with its own code.
  std::string main_status;
  // Example: the start hook returns 5, Main makes it the exit status, "start" fails, and this
  // query prints 5; the caller gets kServiceSpecificError and the trace names the 5. If the query
  // fails or yields 0, systemctl's own status is reported instead.
  if (run_systemctl({"show", "--property=ExecMainStatus", "--value", unit_name()}, &main_status) == 0) {
    int own = std::atoi(first_line(main_status).c_str());
    if (own != 0) {
      fail(kServiceSpecificError);
      ServiceTrace("%s: the service's own error code: %d\n", name, own);
      return kServiceSpecificError;
    }
  }
  return fail(systemctl_code(st));
}

uint32_t ServiceFrontEnd::StopInstalledService() {
  const char* name = descriptor_.service_name.c_str();
  if (!ServiceIsInstalled() || !has_systemctl()) {
    if (!has_systemctl()) ServiceTrace("%s: systemctl not found\n", name);
    uint32_t code = has_systemctl() ? kServiceDoesNotExist : ENOENT;
    ServiceTrace("%s: service stop failed ! (Error code: 0x%x, which means:%s).\n", name, code,
                 ServiceErrorText(code).c_str());
    return code;
  }
  std::string out;
  // --no-block returns once the stop is queued, so the wait is bounded by the loop below, about
  // stop_polls times stop_poll_interval, and not by the unit's own stop timeout.
  int st = run_systemctl({"stop", "--no-block", unit_name()}, &out);
  if (st == 5) {  // systemd does not know the unit yet: nothing of it runs
    ServiceTrace("%s: service stopped.\n", name);
    return 0;
  }
  if (st != 0) {
    uint32_t code = systemctl_code(st);
    ServiceTrace("%s: service stop failed ! (error code: %d, which means:%s)\n", name,
                 static_cast<int>(code), ServiceErrorText(code).c_str());
    ServiceTrace("%s: Bypassing the error.\n", name);
    return 0;
  }
  for (int i = 0; i < options_.stop_polls; ++i) {
    std::this_thread::sleep_for(options_.stop_poll_interval);
    st = run_systemctl({"is-active", unit_name()}, &out);
    std::string state = first_line(out);
    // A nonzero status is normal for a stopped unit; the query counts as failed when it could not
    // be run or printed nothing.
    if (st < 0 || state.empty()) {
      uint32_t code = systemctl_code(st < 0 ? -1 : st);
      ServiceTrace("%s: service stop failed ! (error code: 0x%x, which means:%s)\n", name, code,
                   ServiceErrorText(code).c_str());
      ServiceTrace("%s: trying to bypass the error, but it may not work if the service doesn't stop "
                   "quickly\n",
                   name);
      return 0;
    }
    // Other states, such as active or deactivating, take another round. A failed unit counts as
    // stopped because its process has ended.
    if (state == "inactive" || state == "failed" || state == "unknown") {
      ServiceTrace("%s: service stopped.\n", name);
      return 0;
    }
  }
  ServiceTrace("%s: timeout occured while stopping !\n", name);
  return kServiceStopTimeout;
}

}  // namespace vr
