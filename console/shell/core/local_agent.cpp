// The console's marks for the local agent (see local_agent.h).
#include "console/shell/core/local_agent.h"

#include "common/ini/agent_ini.h"
#include "common/registry/registry.h"

namespace vr::console {

namespace {

constexpr const char* kWindowsCurrentVersionKey = "Software\\Microsoft\\Windows\\CurrentVersion";

}  // namespace

std::string LocalAgentIniPath(const std::string& machine_root) {
  std::string common;
  if (RegistryStore(machine_root).get_string(kWindowsCurrentVersionKey, "CommonFilesDir", &common) !=
          RegStatus::kOk ||
      common.empty()) {
    return {};
  }
  // The registry holds the folder with backslashes, while the rest of the path is joined with
  // forward slashes.
  for (char& c : common) {
    if (c == '\\') c = '/';
  }
  if (common.back() != '/') common.push_back('/');
  return common + kLocalAgentFolder + "/vragent.ini";
}

GuiServerResult SetGuiServer(const std::string& machine_root, uint32_t address) {
  const std::string path = LocalAgentIniPath(machine_root);
  if (path.empty()) return GuiServerResult::kNoCommonFiles;
  AgentIni ini(path, path + ".lock");
  const int r = ini.update([address](IniTreeDb& tree) {
    return tree.SetValue("ConnectInfo", "GuiServer", static_cast<int32_t>(address), "%d") == 1;
  });
  // -1 is kept apart as the missing or unloadable file; any other result except 1 is reported as
  // not saved.
  if (r == -1) return GuiServerResult::kNoFile;
  return r == 1 ? GuiServerResult::kOk : GuiServerResult::kNotSaved;
}

bool RecordConsoleFolder(const std::string& machine_root, const std::string& program_folder) {
  // Trailing slashes are dropped so that one folder has one spelling, but a lone "/" stays.
  std::string folder = program_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return RegistryStore(machine_root).set_string(kConsoleProductKey, "Path", folder) == RegStatus::kOk;
}

}  // namespace vr::console
