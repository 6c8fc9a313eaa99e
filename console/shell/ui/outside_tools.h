// The programs the frame starts: the deployment tool and the update server's
// configuration program, found in the machine's registry store (value "Path"
// of their keys), the help page and the maker's web pages (through the
// desktop's opener, xdg-open). Programs start without a shell, with an argument
// list, through a ProcessLauncher that tests replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/registry/registry.h"

namespace vr::console {

inline constexpr std::string_view kDeploymentToolKey = "Software\\Norvane\\Vestrel Deployment Tool";
inline constexpr std::string_view kUpdateServerKey = "Software\\Norvane\\Vestrel Update Server";
inline constexpr std::string_view kUpdateConfigProgram = "vrupdconfig";
inline constexpr std::string_view kDesktopOpener = "xdg-open";
inline constexpr std::string_view kHelpPage = "help.html";

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts `program` with `arguments` and does not wait; false when it could
  // not be started.
  [[nodiscard]] virtual bool Start(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

// fork and exec, no shell (q_process_start_argv).
class SystemLauncher : public ProcessLauncher {
 public:
  [[nodiscard]] bool Start(const std::string& program, const std::vector<std::string>& arguments) override;
};

// Runs a program to its end and keeps what it wrote (standard output and
// error together); tests replace it.
class ProcessRunner {
 public:
  static constexpr int kNotStarted = -1;  // no such program, or it could not be started
  static constexpr int kTimedOut = -2;    // stopped after the time limit (or the caller's stop)
  static constexpr size_t kMaxOutput = 64 * 1024;  // what is kept of the output
  virtual ~ProcessRunner() = default;
  // The program's exit status, or one of the codes above. Waits at most
  // `limit_ms`; `stop` ends the wait early (the program is then killed).
  [[nodiscard]] virtual int Run(const std::string& program, const std::vector<std::string>& arguments,
                                std::string* output, int limit_ms, std::stop_token stop) = 0;
};

// posix_spawnp with a pipe, no shell.
class SystemRunner : public ProcessRunner {
 public:
  [[nodiscard]] int Run(const std::string& program, const std::vector<std::string>& arguments, std::string* output,
                        int limit_ms, std::stop_token stop) override;
};

// What a start came to: started, or the texts of the box to show.
struct ToolResult {
  bool started = false;
  uint32_t text = 0;     // string-table id of the box's text
  uint32_t caption = 0;  // and of its caption
};

class COutsideTools {
 public:
  COutsideTools(RegistryStore registry, ProcessLauncher& launcher)
      : m_registry(std::move(registry)), m_launcher(launcher) {}

  // The deployment tool with "/targets:" and each of the ';'-joined targets.
  [[nodiscard]] ToolResult LaunchDeploymentTool(std::string_view targets);
  // vrupdconfig in the folder of the update server's program.
  [[nodiscard]] ToolResult LaunchUpdateServerConfig();
  // Opens a file or address with the desktop's opener.
  [[nodiscard]] ToolResult Open(const std::string& target);
  // Opens the console's help page (written into `program_folder` when missing).
  [[nodiscard]] ToolResult OpenHelp(const std::string& program_folder);

  // The arguments of the deployment tool for a target list.
  static std::vector<std::string> DeploymentArguments(std::string_view targets);

 private:
  RegistryStore m_registry;
  ProcessLauncher& m_launcher;
};

}  // namespace vr::console
