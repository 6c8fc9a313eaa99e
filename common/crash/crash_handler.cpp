// The problem-report handler's install step and the dying process's report.
//
// Install (normal context) resolves everything: the mode (from the registry
// when asked), the tool path, the module path, the report file prefix in the
// machine's temp folder, the alternate stack; it also runs backtrace() once so
// that its lazy loading does not happen inside a signal handler. The state lives
// in one static block because a signal handler cannot be handed an object.
//
// The report (signal context) claims the process for one thread with an atomic
// owner id: a second faulting thread parks, a fault inside the handler itself
// ends the process at once. It then creates "<temp>/<app>-<pid>-<n>.dmp", writes
// the signal, code, address, a backtrace and /proc/self/maps into it, lets the
// host add its text report, shows the dump message or starts the tool, and ends
// the process with _exit(1001 & 0xFF).
#include "common/crash/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "common/base/machine_env.h"
#include "common/crash/signal_safe_writer.h"
#include "common/registry/registry.h"

extern char** environ;

namespace vr {

namespace {

using crash_detail::SignalSafeWriter;

constexpr size_t kPathCap = 4096;
constexpr size_t kAppNameCap = 260;
constexpr size_t kMessageCap = 2048;
constexpr size_t kAltStackSize = 256 * 1024;
constexpr int kExitStatus = kProblemReportExitCode & 0xFF;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

struct HandlerState {
  // Set at install.
  bool installed = false;
  ProblemReportMode mode = ProblemReportMode::kReport;
  char app_name[kAppNameCap + 1] = {};
  char module_path[kPathCap] = {};
  char temp_dir[kPathCap] = {};
  char prefix[kPathCap] = {};      // "<temp>/<file-safe app name>-"
  char tool_path[kPathCap] = {};
  char dump_message[kMessageCap + 1] = {};
  char short_message[kMessageCap + 1] = {};
  ProblemReportTextFn report_text = nullptr;
  void* report_text_arg = nullptr;
  void* alt_stack = nullptr;
  // Used while dying.
  std::atomic<long> owner{0};
  char dump_path[kPathCap + 64] = {};
  char text_path[kPathCap + 64] = {};
  char code_arg[24] = {};
  char addr_arg[24] = {};
  char what[512] = {};
  char* tool_argv[8] = {};
  void* frames[64] = {};
  char io[4096] = {};
  char maps_buf[4096] = {};
};

HandlerState g_state;

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Copies `src` into `dst[cap]`, cut on a UTF-8 character boundary; false when cut.
bool copy_cut(char* dst, size_t cap, std::string_view src) {
  size_t n = src.size();
  bool cut = false;
  if (n + 1 > cap) {
    n = cap - 1;
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
    cut = true;
  }
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
  return !cut;
}

// Creates "<prefix><pid>-<n><ext>" exclusively; its path in `path`. -1 on failure.
int create_report_file(const char* ext, char* path, size_t cap) {
  char pid[24], num[24];
  crash_detail::format_dec(static_cast<uint64_t>(::getpid()), pid);
  for (int n = 1; n <= 100; ++n) {
    crash_detail::format_dec(static_cast<uint64_t>(n), num);
    path[0] = '\0';
    if (!crash_detail::append(path, cap, g_state.prefix) || !crash_detail::append(path, cap, pid) ||
        !crash_detail::append(path, cap, "-") || !crash_detail::append(path, cap, num) ||
        !crash_detail::append(path, cap, ext)) {
      return -1;
    }
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void write_report(int fd, int sig, int code, const void* addr) {
  SignalSafeWriter w(fd, g_state.io, sizeof g_state.io);
  w.put("Problem report\n");
  w.put("Program: ").put(g_state.app_name).put('\n');
  w.put("Module: ").put(g_state.module_path).put('\n');
  w.put("Process: ").put_dec(static_cast<uint64_t>(::getpid())).put('\n');
  w.put("Thread: ").put_dec(static_cast<uint64_t>(::syscall(SYS_gettid))).put('\n');
  w.put("Time: ").put_dec(static_cast<uint64_t>(::time(nullptr))).put('\n');
  w.put("Signal: ").put_dec(static_cast<uint64_t>(sig)).put(" (").put(signal_name(sig)).put(")\n");
  w.put("Code: ").put_dec(static_cast<uint64_t>(static_cast<uint32_t>(code))).put('\n');
  w.put("Address: ").put_hex(reinterpret_cast<uintptr_t>(addr)).put('\n');
  if (g_state.what[0] != '\0') w.put("Reason: ").put(g_state.what).put('\n');
  w.put("\nBacktrace:\n");
  w.flush();
  int frames = ::backtrace(g_state.frames, static_cast<int>(std::size(g_state.frames)));
  ::backtrace_symbols_fd(g_state.frames, frames, fd);
  w.put("\nMemory map:\n");
  w.flush();
  int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    for (;;) {
      ssize_t r = ::read(maps, g_state.maps_buf, sizeof g_state.maps_buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      for (ssize_t i = 0; i < r; ++i) w.put(g_state.maps_buf[i]);
    }
    ::close(maps);
  }
  w.put("end of report\n");
}

// The dump message on stderr: the first "%s" takes the module path, the second
// the report path, "%%" is a '%'; anything else is copied as it stands, so a
// format from the caller can never read arguments that are not there.
void show_dump_message() {
  SignalSafeWriter w(STDERR_FILENO, g_state.io, sizeof g_state.io);
  const char* args[2] = {g_state.module_path, g_state.dump_path};
  int used = 0;
  for (const char* p = g_state.dump_message; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's' && used < 2) {
      w.put(args[used++]);
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      w.put('%');
      ++p;
    } else {
      w.put(*p);
    }
  }
  w.put('\n');
}

void launch_tool(int sig, const void* addr, bool with_text) {
  crash_detail::format_dec(static_cast<uint64_t>(sig), g_state.code_arg);
  crash_detail::format_dec(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(addr)), g_state.addr_arg);
  int i = 0;
  g_state.tool_argv[i++] = g_state.tool_path;
  g_state.tool_argv[i++] = g_state.code_arg;
  g_state.tool_argv[i++] = g_state.addr_arg;
  g_state.tool_argv[i++] = g_state.module_path;
  g_state.tool_argv[i++] = g_state.dump_path;
  if (with_text) g_state.tool_argv[i++] = g_state.text_path;
  g_state.tool_argv[i] = nullptr;
  pid_t pid = ::_Fork();
  if (pid == 0) {
    // The handler runs with signals blocked; the tool must not inherit that.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    ::execve(g_state.tool_path, g_state.tool_argv, environ);
    ::_exit(127);
  }
  // Nothing waits for the tool; the parent ends right after.
}

[[noreturn]] void report_and_exit(int sig, int code, const void* addr) {
  long self = ::syscall(SYS_gettid);
  long expected = 0;
  if (!g_state.owner.compare_exchange_strong(expected, self)) {
    if (expected == self) ::_exit(kExitStatus);  // a fault while reporting
    for (;;) ::pause();                          // another thread reports and ends the process
  }
  if (g_state.mode == ProblemReportMode::kNone) ::_exit(kExitStatus);
  int fd = create_report_file(".dmp", g_state.dump_path, sizeof g_state.dump_path);
  if (fd < 0) ::_exit(kExitStatus);
  write_report(fd, sig, code, addr);
  ::close(fd);
  bool with_text = false;
  if (g_state.report_text != nullptr) {
    int tfd = create_report_file(".txt", g_state.text_path, sizeof g_state.text_path);
    if (tfd >= 0) {
      with_text = g_state.report_text(tfd, g_state.report_text_arg);
      ::close(tfd);
    }
  }
  if (g_state.mode == ProblemReportMode::kReport) show_dump_message();
  if (g_state.mode == ProblemReportMode::kReportTool && g_state.tool_path[0] != '\0') {
    launch_tool(sig, addr, with_text);
  }
  ::_exit(kExitStatus);
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  // The fault address is there only for a fault the kernel raised (si_code > 0);
  // for a signal sent by kill/raise/abort that field holds the sender's pid.
  int code = info != nullptr ? info->si_code : 0;
  report_and_exit(sig, code, code > 0 ? info->si_addr : nullptr);
}

void on_terminate() {
  // Normal context still: name the exception before the report claims the process.
  const char* what = "std::terminate without an active exception";
  std::string text;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      text = std::string("uncaught exception: ") + ex.what();
      what = text.c_str();
    } catch (...) {
      what = "uncaught exception of a non-standard type";
    }
  }
  if (g_state.owner.load() == 0) copy_cut(g_state.what, sizeof g_state.what, what);
  report_and_exit(SIGABRT, 0, nullptr);
}

// A name usable as a file-name prefix: separators and control bytes become '_',
// cut to leave room for "-<pid>-<n>.dmp" within a file-name's 255 bytes.
std::string file_safe(std::string_view name) {
  std::string out;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    out += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c;
  }
  char buf[201];
  copy_cut(buf, sizeof buf, out);
  return buf;
}

}  // namespace

ProblemReportMode ReadProblemReportConfig(const std::string& machine_root, std::string* app_path) {
  RegistryStore reg(machine_root);
  app_path->clear();
  if (reg.get_string(kProblemReportKey, "AppPath", app_path) != RegStatus::kOk) app_path->clear();
  uint32_t configuration = 1;
  if (reg.get_dword(kProblemReportKey, "Configuration", &configuration) != RegStatus::kOk) {
    return ProblemReportMode::kReport;
  }
  if (configuration == 0) return ProblemReportMode::kNone;
  if (configuration == 2) return ProblemReportMode::kReportTool;
  return ProblemReportMode::kReport;
}

int InstallProblemReportHandler(const ProblemReportSettings& s) {
  MachineEnv env = MachineEnv::from_environment();
  if (!s.machine_root.empty()) env.machine_root = s.machine_root;

  std::string tool;
  ProblemReportMode registry_mode = ReadProblemReportConfig(env.machine_root, &tool);
  ProblemReportMode mode = (s.flags & kProblemReportFromRegistry) ? registry_mode : s.mode;

  std::string app = s.app_name.empty() ? std::string(kProblemReportDefaultApp) : s.app_name;
  std::string temp = env.temp_dir();
  std::error_code ec;
  std::filesystem::create_directories(temp, ec);
  if (ec && mode != ProblemReportMode::kNone) {
    std::fprintf(stderr, "%s: the problem-report folder %s cannot be created (%s)\n", app.c_str(),
                 temp.c_str(), ec.message().c_str());
  }
  char module[kPathCap];
  ssize_t n = ::readlink("/proc/self/exe", module, sizeof module - 1);
  module[n > 0 ? n : 0] = '\0';

  // Paths that do not fit would make the dying process write somewhere else.
  std::string prefix = temp + "/" + file_safe(app) + "-";
  if (prefix.size() + 64 >= kPathCap || tool.size() >= kPathCap) return ENAMETOOLONG;

  // Warm up backtrace(): its first call loads the unwinder, which is not
  // something to do inside a signal handler.
  void* warm[2];
  (void)::backtrace(warm, 2);

  if (g_state.alt_stack == nullptr) {
    void* stack = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return errno;
    g_state.alt_stack = stack;  // kept for the life of the process
  }
  stack_t ss{};
  ss.ss_sp = g_state.alt_stack;
  ss.ss_size = kAltStackSize;
  if (::sigaltstack(&ss, nullptr) != 0) return errno;

  g_state.mode = mode;
  copy_cut(g_state.app_name, sizeof g_state.app_name, app);
  copy_cut(g_state.module_path, sizeof g_state.module_path, module);
  copy_cut(g_state.temp_dir, sizeof g_state.temp_dir, temp);
  copy_cut(g_state.prefix, sizeof g_state.prefix, prefix);
  copy_cut(g_state.tool_path, sizeof g_state.tool_path, tool);
  copy_cut(g_state.dump_message, sizeof g_state.dump_message,
           s.dump_message_format.empty() ? kProblemReportDumpMessage : s.dump_message_format);
  copy_cut(g_state.short_message, sizeof g_state.short_message,
           s.short_message_format.empty() ? kProblemReportShortMessage : s.short_message_format);
  g_state.report_text = s.report_text;
  g_state.report_text_arg = s.report_text_arg;

  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  // Other signals wait until the process ends; a fatal signal inside the
  // handler itself re-enters it (SA_NODEFER) and ends the process at once
  // instead of being held back and then forced by the kernel.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  ::sigfillset(&sa.sa_mask);
  for (int sig : kFatalSignals) ::sigdelset(&sa.sa_mask, sig);
  for (int sig : kFatalSignals) {
    if (::sigaction(sig, &sa, nullptr) != 0) return errno;
  }
  std::set_terminate(on_terminate);
  g_state.installed = true;
  return 0;
}

ProblemReportConfig InstalledProblemReportConfig() {
  ProblemReportConfig c;
  if (!g_state.installed) return c;
  c.mode = g_state.mode;
  c.app_name = g_state.app_name;
  c.temp_dir = g_state.temp_dir;
  c.module_path = g_state.module_path;
  c.tool_path = g_state.tool_path;
  return c;
}

}  // namespace vr
