// vrproduct-sim winupdate: the simulated Windows Update of a machine.
#include "tools/vrproduct-sim/winupdate_plant.h"

#include <filesystem>

#include "agent/winupdate/wu_machine.h"
#include "common/base/file_util.h"

namespace vr::productsim {
namespace {

namespace wu = vr::agent::winupdate;

// Builds the Windows Update side of a simulated machine in fixed steps: OS version file, update
// service, registry values, then the optional log and history. The policy name is checked before
// anything is touched. After that the first step to fail ends the run and is named in the returned
// string, while earlier steps stay written. copy_into reads the source whole, makes the target's
// parent folders and writes the target atomically; it fails when the source cannot be read.
bool copy_into(const std::string& from, const std::string& to) {
  const auto bytes = read_file(from);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
  return bytes && write_file_atomic(to, *bytes);
}

}  // namespace

std::string plant_winupdate(const WinUpdateOptions& o) {
  if (o.policy != "full" && o.policy != "off" && o.policy != "none") return "--policy " + o.policy;
  const std::string os = path_join(o.root, "os/version.ini");
  std::error_code ec;
  // The error code is not examined: without the folder the write below fails and reports the file.
  std::filesystem::create_directories(path_join(o.root, "os"), ec);
  if (!write_file_atomic(os, "[Version]\nPlatform = NT\nMajor = 5\nMinor = 1\nBuild = 2600\n"
                             "ServicePack = \"Service Pack 2\"\nProductType = Workstation\n")) {
    return os;
  }
  if (!ServiceStateStore(o.root).set(wu::kUpdateServiceName, {kServiceAutoStart, kServiceRunning})) {
    return ServiceStateStore(o.root).file_of(wu::kUpdateServiceName);
  }
  wu::StoreRegistry reg(o.root);
  // This one path goes into the registry and also locates the history file below, so the two must
  // stay the same.
  const std::string program_files = path_join(o.root, "Program Files");
  if (!reg.set_string(wu::kCurrentVersionKey, "ProgramFilesDir", program_files)) return "the registry store";
  if (o.policy != "none") {
    // "full" and "off" differ only in NoAutoUpdate, 0 against 1; the other values are the same for
    // both.
    const struct {
      const char* name;
      uint32_t value;
    } values[] = {{"NoAutoUpdate", o.policy == "off" ? 1u : 0u}, {"UseWUServer", 1}, {"ScheduledInstallDay", 0},
                  {"ScheduledInstallTime", 3}, {"AUOptions", 4}, {"RescheduleWaitTime", 10},
                  {"NoAutoRebootWithLoggedOnUsers", 1}};
    for (const auto& v : values) {
      if (!reg.set_dword(wu::kAuKey, v.name, v.value)) return "the registry store";
    }
    // UseWUServer 1 in the table makes these two addresses count. They belong to the policy key
    // itself, not to the AU key that holds the table's values.
    if (!reg.set_string(wu::kWuPolicyKey, "WUServer", "http://updates.local") ||
        !reg.set_string(wu::kWuPolicyKey, "WUStatusServer", "http://updates.local")) {
      return "the registry store";
    }
  }
  const std::string log = path_join(path_join(o.root, wu::kWindowsFolderName), wu::kUpdateLogName);
  // A failure names the target, even when it was the given source file that could not be read.
  if (!o.log.empty() && !copy_into(o.log, log)) return log;
  const std::string history = wu::WuMachine::history_file(program_files);
  if (!o.history.empty() && !copy_into(o.history, history)) return history;
  return {};
}

}  // namespace vr::productsim
