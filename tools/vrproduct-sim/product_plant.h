// Planting a product state on a simulated machine: what vrproduct-sim writes.
//
// Layout under the machine root (the agent reads the same places):
//   registry  "Software\Norvane\Vestrel Desktop\Maintenance\Install" InstallDir =
//             <root>/Program Files/Norvane/Vestrel Desktop;
//             "Software\Microsoft\Windows\CurrentVersion" CommonFilesDir =
//             <root>/Program Files/Common Files
//   install folder: vrmcon.ini, antispam.ini, vshield.ini, live.ini ([Settings]);
//                   update.ini (the update settings: [Settings], [Statistics])
//   common files:   Norvane/Vestrel Scan Server/Plugins/update.txt
//   services/vestrelupdate.ini: the product service, installed and running
//   with an agent folder: [AvstatsServer] of its products.dat (made from the
//   template when missing) names this program as the status program; with a
//   status service, services/vestrelavstats.ini says it is installed (the agent
//   then starts nothing).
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
  std::string agent_home;               // where products.dat gets [AvstatsServer]; empty: not written
  std::string status_program;           // the status program's path (default: this program)
  bool status_service = false;          // plant the status service as installed
};

inline constexpr const char* kProductServiceName = "VestrelUpdate";
inline constexpr const char* kStatusServiceName = "VestrelAvStats";

// The product's install folder under a machine root.
std::string install_folder(const std::string& root);

// Named states: "on" (everything on), "off" (everything off), "mixed" (shield on,
// firewall off, antispam on, update off), "none" (no product). False for others.
[[nodiscard]] bool apply_state(const std::string& state, PlantOptions& o);

// Writes the state. Empty string on success, else what failed.
[[nodiscard]] std::string plant(const PlantOptions& o);

// The machine's identity files: "<root>/etc/hostname", "<root>/etc/machine-id".
[[nodiscard]] std::string plant_identity(const std::string& root, const std::string& hostname,
                                         const std::string& machine_id);

}  // namespace vr::productsim
