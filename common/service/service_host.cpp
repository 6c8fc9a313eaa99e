// How the front end reaches the machine: the options from the environment,
// systemctl started without a shell, and the systemd unit it installs.
//
// Unit text: ExecStart, Environment and Description values are escaped for
// systemd's parser ('%' specifiers doubled, '$' doubled in ExecStart, quoting
// with backslash escapes where a value holds a space, quote or backslash); a
// line break cannot be put in a unit line, so such a value is refused.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/base/file_util.h"
#include "common/service/service.h"

extern char** environ;

namespace vr {

namespace {

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// Runs `program args...` without a shell; stdout collected, stderr passed on.
int spawn_and_wait(const std::string& program, const std::vector<std::string>& args, std::string* out) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return -1;
  }
  std::string collected;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (collected.size() < (1u << 20)) collected.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (out != nullptr) *out = std::move(collected);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string escape_specifiers(std::string_view s, bool dollars) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += '%';
    if (c == '$' && dollars) out += '$';
    out += c;
  }
  return out;
}

// One word of a unit's command or assignment list, quoted when it must be.
std::string unit_word(std::string_view s, bool dollars) {
  std::string escaped = escape_specifiers(s, dollars);
  if (!escaped.empty() && escaped.find_first_of(" \t\"'\\;") == std::string::npos) return escaped;
  std::string out = "\"";
  for (char c : escaped) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

ServiceHostOptions ServiceHostOptions::from_environment() {
  ServiceHostOptions o;
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) o.exe_path.assign(exe, static_cast<size_t>(n));
  const char* dir = std::getenv("VR_SYSTEMD_UNIT_DIR");
  o.unit_dir = (dir != nullptr && *dir != '\0') ? dir : "/etc/systemd/system";
  if (const char* sc = std::getenv("VR_SYSTEMCTL")) {
    o.systemctl = sc;  // empty: no systemctl
  } else if (executable("/usr/bin/systemctl")) {
    o.systemctl = "/usr/bin/systemctl";
  } else if (executable("/bin/systemctl")) {
    o.systemctl = "/bin/systemctl";
  }
  for (const char* name : {"VR_HOME", "VR_MACHINE_ADDR", "VR_MACHINE_ROOT", "VR_QCOMM_PORT_OFFSET"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') o.unit_environment.push_back(std::string(name) + "=" + v);
  }
  return o;
}

bool ServiceFrontEnd::has_systemctl() const {
  return static_cast<bool>(options_.run_systemctl) || !options_.systemctl.empty();
}

int ServiceFrontEnd::run_systemctl(const std::vector<std::string>& args, std::string* out) {
  if (options_.run_systemctl) return options_.run_systemctl(args, out);
  if (options_.systemctl.empty()) return -1;
  return spawn_and_wait(options_.systemctl, args, out);
}

std::string ServiceFrontEnd::unit_path() const { return path_join(options_.unit_dir, unit_name()); }

bool ServiceFrontEnd::unit_text(std::string* out) const {
  const ServiceDescriptor& d = descriptor_;
  std::string description = d.display_name.empty() ? d.service_name : d.display_name;
  if (has_line_break(description) || has_line_break(options_.exe_path) ||
      has_line_break(d.service_name)) {
    return false;
  }
  std::string t;
  t += "# " + description + " (" + d.service_name + "): written by the program's \"install\" switch,\n";
  t += "# removed by its \"uninstall\" switch.\n";
  t += "[Unit]\n";
  t += "Description=" + escape_specifiers(description, false) + "\n";
  t += "After=network.target";
  for (const auto& dep : d.dependencies) {
    if (has_line_break(dep)) return false;
    t += " " + unit_word(dep + ".service", false);
  }
  t += "\n";
  if (!d.dependencies.empty()) {
    t += "Requires=";
    for (size_t i = 0; i < d.dependencies.size(); ++i) {
      t += (i ? " " : "") + unit_word(d.dependencies[i] + ".service", false);
    }
    t += "\n";
  }
  t += "\n[Service]\n";
  t += "Type=notify\n";
  t += "NotifyAccess=main\n";
  t += "ExecStart=" + unit_word(options_.exe_path, true) + " /service\n";
  for (const auto& env : options_.unit_environment) {
    if (has_line_break(env)) return false;
    t += "Environment=" + unit_word(env, false) + "\n";
  }
  if (d.bind_privileged_ports) t += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
  if (d.open_files_limit != 0) t += "LimitNOFILE=" + std::to_string(d.open_files_limit) + "\n";
  // As long as StopInstalledService waits, so both give up together.
  auto stop_ms = options_.stop_poll_interval.count() * options_.stop_polls;
  t += "TimeoutStopSec=" + std::to_string((stop_ms + 999) / 1000) + "\n";
  t += "\n[Install]\n";
  t += "WantedBy=multi-user.target\n";
  *out = std::move(t);
  return true;
}

}  // namespace vr
