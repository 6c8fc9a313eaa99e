#include "console/shell/ui/outside_tools.h"

#include "common/base/file_util.h"
#include "common/port/files.h"
#include "common/port/process.h"

namespace vr::console {

namespace {

constexpr uint32_t kTextDeployNotInstalled = 911;
constexpr uint32_t kTextUpdateNotInstalled = 928;
constexpr uint32_t kCaptionFinding = 349;
constexpr uint32_t kTextCannotExecute = 350;
constexpr uint32_t kCaptionError = 346;

// The console's help: what each part of the window is for.
constexpr std::string_view kHelpText =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Console help</title></head><body>\n"
    "<h1>Vestrel Duridovada Console</h1>\n"
    "<p>Connect to a server with <b>Connect</b> on the toolbar; the window's title then names it.</p>\n"
    "<h2>Sections</h2><ul>\n"
    "<li><b>Clients</b>: the managed machines, their groups and antivirus status.</li>\n"
    "<li><b>Tasks</b>: task templates, active and scheduled tasks.</li>\n"
    "<li><b>Alerts</b>: alerts raised on the machines and the e-mail settings.</li>\n"
    "<li><b>Reports</b>: reports built from task results, and the console's activity log.</li>\n"
    "</ul>\n<h2>Keys</h2><ul>\n"
    "<li>Ctrl+1 ... Ctrl+0: go to a pane; F6 / Shift+F6: next or previous pane.</li>\n"
    "<li>F5: refresh the page shown; Ctrl+N: new task; Alt+X: exit.</li>\n"
    "</ul></body></html>\n";

}  // namespace

bool SystemLauncher::Start(const std::string& program, const std::vector<std::string>& arguments) {
  return q_process_start_argv(program.c_str(), arguments) == 0;
}

std::vector<std::string> COutsideTools::DeploymentArguments(std::string_view targets) {
  std::vector<std::string> args{"/targets:"};
  size_t start = 0;
  while (start <= targets.size()) {
    const size_t end = std::min(targets.find(';', start), targets.size());
    if (end > start) args.emplace_back(targets.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

ToolResult COutsideTools::LaunchDeploymentTool(std::string_view targets) {
  std::string path;
  if (m_registry.get_string(kDeploymentToolKey, "Path", &path) != RegStatus::kOk || path.empty()) {
    return {false, kTextDeployNotInstalled, kCaptionFinding};
  }
  if (!m_launcher.Start(path, DeploymentArguments(targets))) return {false, kTextCannotExecute, kCaptionError};
  return {true, 0, 0};
}

ToolResult COutsideTools::LaunchUpdateServerConfig() {
  std::string path;
  if (m_registry.get_string(kUpdateServerKey, "Path", &path) != RegStatus::kOk || path.empty()) {
    return {false, kTextUpdateNotInstalled, kCaptionFinding};
  }
  const size_t cut = path.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  if (!m_launcher.Start(folder + std::string(kUpdateConfigProgram), {})) {
    return {false, kTextCannotExecute, kCaptionError};
  }
  return {true, 0, 0};
}

ToolResult COutsideTools::Open(const std::string& target) {
  if (!m_launcher.Start(std::string(kDesktopOpener), {target})) return {false, kTextCannotExecute, kCaptionError};
  return {true, 0, 0};
}

ToolResult COutsideTools::OpenHelp(const std::string& program_folder) {
  std::string folder = program_folder;
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  const std::string path = folder + std::string(kHelpPage);
  if (!q_fs_is_file(path.c_str()) && !write_file_atomic(path, kHelpText)) {
    return {false, kTextCannotExecute, kCaptionError};
  }
  return Open(path);
}

}  // namespace vr::console
