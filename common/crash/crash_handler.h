// The problem-report handler: installed first thing by every program, it turns a
// fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) or a std::terminate into
// a text report in the machine's temporary folder, optionally starts the
// problem-report tool on it, and ends the process with status 1001 & 0xFF (233).
//
// Modes: 0 writes nothing and ends the process silently; 1 writes the report and
// prints the dump message (filled with the module path and the report path) on
// stderr; 2 writes the report and starts the problem-report tool. With flag
// kProblemReportFromRegistry the mode comes from the registry store's key
// "SOFTWARE\Norvane\Vestrel Bug Report", value "Configuration" (dword 0 -> 0,
// 2 -> 2, anything else or missing -> 1). The tool is the value "AppPath" and is
// started without a shell as
//     <AppPath> <signal number> <fault address> <module path> <report path> [<text report path>]
// (numbers in decimal; the last argument only when the host's callback wrote a
// text report). Nothing waits for the tool.
//
// Everything the dying process needs is prepared at install time (paths, the
// tool's arguments, buffers, an alternate signal stack for the installing
// thread, the backtrace machinery); the handler itself uses only
// async-signal-safe calls (open, write, read, readlink-free formatting, _Fork,
// execve, _exit).
//
// The handler is process-wide by nature (signal dispositions are): one set of
// settings per process; installing again replaces them. Install before starting
// threads so that every thread shares the dispositions (threads started later do
// not get the alternate stack; a fault on their own stack is still reported).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vr {

inline constexpr int kProblemReportExitCode = 1001;  // the process ends with this & 0xFF
inline constexpr std::string_view kProblemReportKey = "SOFTWARE\\Norvane\\Vestrel Bug Report";
inline constexpr std::string_view kProblemReportDefaultApp = "Application";
inline constexpr std::string_view kProblemReportDumpMessage =
    "A problem has occured in [%s].\nA file containing error information has been created at [%s].";
inline constexpr std::string_view kProblemReportShortMessage = "A problem has occured in [%s].";

enum class ProblemReportMode : uint32_t { kNone = 0, kReport = 1, kReportTool = 2 };

// Flag bits.
inline constexpr uint32_t kProblemReportAsUser = 1;       // no separate logged-on user here; accepted, no effect
inline constexpr uint32_t kProblemReportFromRegistry = 2; // read the mode from the registry store

// The host's own text report, written while the process dies: it runs inside the
// signal handler, so it must use async-signal-safe calls only (write to `fd`).
// Returns true when the report was written.
using ProblemReportTextFn = bool (*)(int fd, void* arg);

struct ProblemReportSettings {
  std::string app_name;             // empty -> "Application"; also the report file prefix
  ProblemReportMode mode = ProblemReportMode::kReport;
  uint32_t flags = 0;
  std::string dump_message_format;  // empty -> kProblemReportDumpMessage; "%s" module, "%s" report
  std::string short_message_format; // empty -> kProblemReportShortMessage (stored, not shown)
  ProblemReportTextFn report_text = nullptr;
  void* report_text_arg = nullptr;
  std::string machine_root;         // empty -> MachineEnv::from_environment()
};

// What an installed handler will do; for diagnostics and tests.
struct ProblemReportConfig {
  ProblemReportMode mode = ProblemReportMode::kReport;
  std::string app_name;
  std::string temp_dir;      // where reports are written
  std::string module_path;   // the running executable
  std::string tool_path;     // "AppPath"; empty when none
};

// Stores the settings, reads the registry when asked, prepares every path and
// buffer, and sets the handlers. 0 on success, else an errno value (the
// handler is then not installed).
[[nodiscard]] int InstallProblemReportHandler(const ProblemReportSettings& settings);

// The effective configuration of the installed handler (mode from the registry
// applied); a default object when none is installed.
ProblemReportConfig InstalledProblemReportConfig();

// The mode that the registry value "Configuration" selects, and "AppPath" when
// present (else empty), from the store of `machine_root`.
ProblemReportMode ReadProblemReportConfig(const std::string& machine_root, std::string* app_path);

}  // namespace vr
