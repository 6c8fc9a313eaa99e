// What the console leaves on its machine for the local agent.
//
//  - [ConnectInfo] GuiServer in the local agent's vragent.ini: the address of the
//    server this console is logged in to ("%d" of the host-order address number,
//    the form the agent's sender check compares; 0 after logoff), so that the
//    agent accepts that server. The file is found as the agent is installed: the
//    machine's common files folder (registry "CommonFilesDir" of
//    "Software\Microsoft\Windows\CurrentVersion") + "Norvane/Vestrel Local
//    Manager/vragent.ini". It is changed under the agent's flock
//    "vragent.ini.lock" with a temporary file and rename, so neither side loses
//    the other's keys.
//  - The console's program folder, as the value "Path" of the registry key
//    kConsoleProductKey (common/qft/qft.h): the agent's file-serving side serves that folder as it
//    serves its own, so the server can fetch the files the console hands it
//    (new tasks, request files, settings).
#pragma once

#include <cstdint>
#include <string>

#include "common/qft/qft.h"

namespace vr::console {

using ::vr::kConsoleProductKey;  // "Path": the console's program folder
inline constexpr const char* kLocalAgentFolder = "Norvane/Vestrel Local Manager";

// The local agent's vragent.ini on the machine of `machine_root`; empty when
// the registry store names no common files folder.
std::string LocalAgentIniPath(const std::string& machine_root);

// Results of SetGuiServer.
enum class GuiServerResult : int {
  kOk = 0,
  kNoCommonFiles,  // the registry store names no common files folder
  kNoFile,         // vragent.ini cannot be loaded
  kNotSaved,       // the save failed
};

// Writes [ConnectInfo] GuiServer = "%d" of `address` (host order; 0 clears it).
[[nodiscard]] GuiServerResult SetGuiServer(const std::string& machine_root, uint32_t address);

// Records `program_folder` as "Path" of kConsoleProductKey; false when the
// registry store cannot be written.
[[nodiscard]] bool RecordConsoleFolder(const std::string& machine_root, const std::string& program_folder);

}  // namespace vr::console
