// The Windows Update client of a simulated machine, as the agent's Windows
// Update task types see it. Everything lives under the machine root:
//   registry store   the Automatic Updates policy
//                      HKLM "Software\Policies\Microsoft\Windows\WindowsUpdate\AU"
//                      and its parent (WUServer, WUStatusServer),
//                    "Software\Microsoft\Windows\CurrentVersion\WindowsUpdate\Auto Update"
//                      (LastWaitTimeout, AUState),
//                    "Software\Microsoft\Windows\CurrentVersion" ProgramFilesDir
//   services/wuauserv.ini  the update service (ServiceStateStore)
//   Windows/"Windows Update.log"                 the update client's log
//   <ProgramFilesDir>/WindowsUpdate/V4/iuhist.xml  the update history
//   os/version.ini   the Windows version (the types need the NT family, 5 or later)
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "common/registry/registry.h"
#include "common/registry/service_states.h"

namespace vr::agent::winupdate {

inline constexpr const char* kAuKey = "Software\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU";
inline constexpr const char* kWuPolicyKey = "Software\\Policies\\Microsoft\\Windows\\WindowsUpdate";
inline constexpr const char* kAutoUpdateStateKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update";
inline constexpr const char* kCurrentVersionKey = "Software\\Microsoft\\Windows\\CurrentVersion";
inline constexpr const char* kUpdateServiceName = "wuauserv";
inline constexpr const char* kWindowsFolderName = "Windows";
inline constexpr const char* kUpdateLogName = "Windows Update.log";
inline constexpr const char* kHistoryRelPath = "WindowsUpdate/V4/iuhist.xml";

// The registry as the policy code uses it. The store of the machine is the one
// implementation the agent uses; tests put one in front of it that refuses writes.
class PolicyRegistry {
 public:
  virtual ~PolicyRegistry() = default;
  [[nodiscard]] virtual bool create_key(std::string_view key) = 0;
  [[nodiscard]] virtual bool set_dword(std::string_view key, std::string_view name, uint32_t v) = 0;
  [[nodiscard]] virtual bool set_string(std::string_view key, std::string_view name, std::string_view s) = 0;
  [[nodiscard]] virtual bool key_exists(std::string_view key) const = 0;
  [[nodiscard]] virtual std::optional<uint32_t> get_dword(std::string_view key, std::string_view name) const = 0;
  [[nodiscard]] virtual std::optional<std::string> get_string(std::string_view key, std::string_view name) const = 0;
};

class StoreRegistry : public PolicyRegistry {
 public:
  explicit StoreRegistry(std::string machine_root) : store_(std::move(machine_root)) {}
  bool create_key(std::string_view key) override;
  bool set_dword(std::string_view key, std::string_view name, uint32_t v) override;
  bool set_string(std::string_view key, std::string_view name, std::string_view s) override;
  bool key_exists(std::string_view key) const override;
  std::optional<uint32_t> get_dword(std::string_view key, std::string_view name) const override;
  std::optional<std::string> get_string(std::string_view key, std::string_view name) const override;

 private:
  RegistryStore store_;
};

// Service-manager results.
inline constexpr int kServiceOk = 0;
inline constexpr int kServiceDoesNotExist = 1060;
inline constexpr int kServiceCannotChange = 1061;   // its state could not be written

// What the Windows Update types need of one machine.
struct WuMachine {
  std::string root;                    // the machine root
  PolicyRegistry* registry = nullptr;
  std::time_t now = 0;                 // the time the task runs (0: the clock's)

  // Whether the simulated Windows is of the NT family, version 5 or later.
  bool supported() const;
  // "<root>/Windows/Windows Update.log".
  std::string update_log() const;
  // ProgramFilesDir + "/WindowsUpdate/V4/iuhist.xml" ('\' in the stored folder
  // read as '/'); empty when the folder is.
  static std::string history_file(const std::string& program_files);

  // The service manager's operations on the machine's service store.
  [[nodiscard]] int StopServiceByName(const char* name) const;
  [[nodiscard]] int StartServiceByName(const char* name) const;
  [[nodiscard]] int ChangeServiceStartType(const char* name, uint32_t start_type) const;
};

}  // namespace vr::agent::winupdate
