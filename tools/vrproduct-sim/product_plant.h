// Planting a product state on a simulated machine: what vrproduct-sim writes.
//
// Layout under the machine root (the agent reads the same places):
//   registry  "Software\Norvane\Vestrel Desktop\Maintenance\Install" InstallDir =
//             <root>/Program Files/Norvane/Vestrel Desktop;
//             "Software\Microsoft\Windows\CurrentVersion" CommonFilesDir =
//             <root>/Program Files/Common Files
//   install folder: vrmcon.ini, antispam.ini, vshield.ini, live.ini ([Settings])
//   common files:   Norvane/Vestrel Scan Server/Plugins/update.txt
// State "none" removes InstallDir (the agent then reports no product).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vr::productsim {

struct PlantOptions {
  std::string root;
  bool present = true;
  uint32_t shield = 1, firewall = 1, antispam = 1, update = 1;  // ini values (nonzero = on)
  std::string product = "Vestrel Desktop";
  std::optional<int64_t> last_update;   // LastUpdatedSec; none: key not written
  uint32_t signatures = 0;
  std::string engines = "";
};

// Named states: "on" (everything on), "off" (everything off), "mixed" (shield on,
// firewall off, antispam on, update off), "none" (no product). False for others.
[[nodiscard]] bool apply_state(const std::string& state, PlantOptions& o);

// Writes the state. Empty string on success, else what failed.
[[nodiscard]] std::string plant(const PlantOptions& o);

// The machine's identity files: "<root>/etc/hostname", "<root>/etc/machine-id".
[[nodiscard]] std::string plant_identity(const std::string& root, const std::string& hostname,
                                         const std::string& machine_id);

}  // namespace vr::productsim
