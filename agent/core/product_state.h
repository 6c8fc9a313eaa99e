// The local antivirus product's state and the [AVStats] section of vragent.ini.
//
// The product lives on the simulated machine under VR_MACHINE_ROOT:
//   registry  HKLM "Software\Norvane\Vestrel Desktop\Maintenance\Install" InstallDir
//             HKLM "Software\Microsoft\Windows\CurrentVersion" CommonFilesDir
//   ini files in the install folder: vrmcon.ini [Settings] Product,
//             antispam.ini [Settings] ScanSpam, vshield.ini [Settings] AVStatus and
//             FWStatus, live.ini [Settings] Auto and LastUpdatedSec
//   update.txt under the common files folder, "Norvane/Vestrel Scan Server/
//             Plugins/update.txt": lines "Signature number: N" and "Version: T"
// Without InstallDir there is no product: every status is 0 (unknown) and the
// texts are empty. With it, each status is 2 (on) when its ini value is nonzero,
// else 1 (off).
//
// [AVStats] keys: Registered (1 product present, 0 none; the record's status
// word), ProductName, PulseUpdateStatus, AntispamStatus, FirewallStatus,
// ShieldStatus, LastUpdate ("month day years-since-1970 hour minute second",
// local time), EnginesVersion, VirusSignatures.
#pragma once

#include <cstdint>
#include <string>

#include "common/avstats/avstats.h"

namespace vr {
class AgentIni;
}  // namespace vr

namespace vr::agent {

inline constexpr const char* kProductInstallKey = "Software\\Norvane\\Vestrel Desktop\\Maintenance\\Install";
inline constexpr const char* kWindowsCurrentVersionKey = "Software\\Microsoft\\Windows\\CurrentVersion";
inline constexpr const char* kUpdateTxtTail = "Norvane/Vestrel Scan Server/Plugins/update.txt";

struct LocalProductState {
  bool present = false;
  std::string install_dir;
  std::string common_files_dir;
  std::string product_name;
  uint32_t antispam = 0, shield = 0, firewall = 0, update = 0;  // 0 unknown, 1 off, 2 on
  int64_t last_update = 0;       // seconds since 1970
  bool has_last_update = false;
  uint32_t signatures = 0;
  std::string engines_version;
};

// 1 when the product is present, 0 otherwise (`state` filled either way).
int FillLocalProductStatus(const std::string& machine_root, LocalProductState& state);

// Reads "Signature number:" and "Version:" lines; false when the file cannot be opened.
bool ReadSignatureInfo(const std::string& path, uint32_t& signatures, std::string& version);

// The LastUpdate text of a time: "%d %d %d %d %d %d" in local time.
std::string last_update_text(int64_t seconds);

// Fills the local state and writes the [AVStats] keys. 1 written, 0 the ini failed.
int RefreshAvStatsIni(const std::string& machine_root, AgentIni& ini);

// Reads [AVStats] into `rec` (reset first). 1 read, 0 the ini cannot be loaded.
int LoadAvStatsFromIni(const AgentIni& ini, AvStatsRecord& rec);
// Writes the record back into [AVStats]. 1 saved, 0 the ini cannot be loaded or saved.
int SaveAvStatsToIni(AgentIni& ini, const AvStatsRecord& rec);

}  // namespace vr::agent
