// Reading the task file's keys, and confining the files it names to the task
// folder.
#include "agent/tasks/task_header.h"

#include <cstdio>
#include <cstdlib>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"

namespace vr::agent::tasks {
namespace {

std::optional<std::string> flagged_text(const IniTreeDb& task, const char* flag, const char* key) {
  const auto on = read_task_int(task, "Settings", flag);
  if (!on || *on == 0) return std::nullopt;
  std::string text;
  if (task.GetValue("Settings", key, text) != 1) return std::nullopt;
  if (text.size() > kMessageTextMax) text.resize(kMessageTextMax);
  return text;
}

}  // namespace

std::optional<int32_t> read_task_int(const IniTreeDb& task, const char* section, const char* key) {
  std::string text;
  if (task.GetValue(section, key, text) != 1) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<TaskHeader> read_task_header(const IniTreeDb& task) {
  TaskHeader spec;
  if (task.GetValue("Task", "Name", spec.name) != 1) return std::nullopt;
  if (task.GetValue("Task", "Type", spec.type) != 1) return std::nullopt;
  const auto port = read_task_int(task, "Task", "qCommID");
  if (!port) return std::nullopt;
  spec.qcomm_id = static_cast<uint32_t>(*port);
  const auto seconds = read_task_int(task, "Task", "Timeout");
  spec.timeout_ms = (seconds && *seconds > 0) ? int64_t{*seconds} * 1000 : kDefaultTimeoutMs;
  std::string tmpl;
  if (task.GetValue("Task", "Template", tmpl) == 1) spec.template_name = tmpl;
  return spec;
}

std::optional<std::string> start_message(const IniTreeDb& task) {
  return flagged_text(task, "StartMessage", "StartMessageText");
}

std::optional<std::string> end_message(const IniTreeDb& task) {
  return flagged_text(task, "EndMessage", "EndMessageText");
}

int rewrite_dependencies(const std::string& task_file, const std::string& task_folder) {
  auto tree = IniTreeDb::Load(task_file);
  if (!tree) return 0;
  std::vector<std::string> kept;
  for (int n = 0;; ++n) {
    char key[16];
    std::snprintf(key, sizeof key, "%04d", n);
    std::string value;
    if (tree->GetValue("Dependencies", key, value) != 1) break;
    const std::string name(base_name(value));
    if (is_safe_base_name(name)) kept.push_back(path_join(task_folder, name));
  }
  if (kept.empty() && !tree->HasSection("Dependencies")) return 1;
  // Write the list back without gaps: the keys are counted from "0000".
  for (int n = 0;; ++n) {
    char key[16];
    std::snprintf(key, sizeof key, "%04d", n);
    if (tree->DeleteKey("Dependencies", key) != 1) break;
  }
  for (size_t n = 0; n < kept.size(); ++n) {
    char key[32];
    std::snprintf(key, sizeof key, "%04u", static_cast<unsigned>(n));
    if (tree->SetValue("Dependencies", key, kept[n]) != 1) return 0;
  }
  return tree->Save() == 0 ? 1 : 0;
}

std::optional<std::string> run_file(const IniTreeDb& task, const std::string& task_folder) {
  std::string value;
  if (task.GetValue("Data", "Run", value) != 1) return std::nullopt;
  const std::string name(base_name(value));
  if (!is_safe_base_name(name)) return std::nullopt;
  return path_join(task_folder, name);
}

}  // namespace vr::agent::tasks
