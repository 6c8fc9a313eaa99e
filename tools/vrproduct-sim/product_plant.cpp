// Writes planted product states (see product_plant.h).
#include "tools/vrproduct-sim/product_plant.h"

#include <filesystem>

#include "agent/core/product_state.h"
#include "common/base/file_util.h"
#include "common/registry/registry.h"

namespace vr::productsim {
namespace fs = std::filesystem;

bool apply_state(const std::string& state, PlantOptions& o) {
  if (state == "on") {
    o.present = true;
    o.shield = o.firewall = o.antispam = o.update = 1;
  } else if (state == "off") {
    o.present = true;
    o.shield = o.firewall = o.antispam = o.update = 0;
  } else if (state == "mixed") {
    o.present = true;
    o.shield = 1;
    o.firewall = 0;
    o.antispam = 1;
    o.update = 0;
  } else if (state == "none") {
    o.present = false;
  } else {
    return false;
  }
  return true;
}

namespace {

bool write_text(const std::string& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  return write_file_atomic(path, text);
}

std::string settings_ini(const std::string& body) { return "[Settings]\n" + body; }

}  // namespace

std::string plant(const PlantOptions& o) {
  RegistryStore reg(o.root);
  if (!o.present) {
    const RegStatus s = reg.delete_value(agent::kProductInstallKey, "InstallDir");
    return s == RegStatus::kOk || s == RegStatus::kNotFound ? "" : "registry store";
  }
  const std::string install = path_join(o.root, "Program Files/Norvane/Vestrel Desktop");
  const std::string common = path_join(o.root, "Program Files/Common Files");
  if (reg.set_string(agent::kProductInstallKey, "InstallDir", install) != RegStatus::kOk ||
      reg.set_string(agent::kWindowsCurrentVersionKey, "CommonFilesDir", common) != RegStatus::kOk) {
    return "registry store";
  }
  auto n = [](uint32_t v) { return std::to_string(v); };
  std::string live = "Auto=" + n(o.update) + "\n";
  if (o.last_update) live += "LastUpdatedSec=" + std::to_string(*o.last_update) + "\n";
  const struct {
    const char* name;
    std::string text;
  } files[] = {
      {"vrmcon.ini", settings_ini("Product=\"" + o.product + "\"\n")},
      {"antispam.ini", settings_ini("ScanSpam=" + n(o.antispam) + "\n")},
      {"vshield.ini", settings_ini("AVStatus=" + n(o.shield) + "\nFWStatus=" + n(o.firewall) + "\n")},
      {"live.ini", settings_ini(live)},
  };
  for (const auto& f : files) {
    if (!write_text(path_join(install, f.name), f.text)) return f.name;
  }
  const std::string update = "Signature number: " + std::to_string(o.signatures) + "\nVersion: " + o.engines + "\n";
  if (!write_text(path_join(common, agent::kUpdateTxtTail), update)) return "update.txt";
  return "";
}

std::string plant_identity(const std::string& root, const std::string& hostname, const std::string& machine_id) {
  if (!hostname.empty() && !write_text(path_join(root, "etc/hostname"), hostname + "\n")) return "hostname";
  if (!machine_id.empty() && !write_text(path_join(root, "etc/machine-id"), machine_id + "\n")) return "machine-id";
  return "";
}

}  // namespace vr::productsim
