// Writes planted product states (see product_plant.h).
#include "tools/vrproduct-sim/product_plant.h"

#include <filesystem>

#include "agent/core/product_state.h"
#include "agent/products/products_db.h"
#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/registry/registry.h"
#include "common/registry/service_states.h"
#include "tools/vrproduct-sim/product_service.h"

namespace vr::productsim {
namespace fs = std::filesystem;

// Puts a chosen product state on disk for a simulated machine. apply_state only turns a state name
// into option values and leaves them untouched for an unknown name; plant then writes the registry
// values, the install folder's files, update.txt, the service states and, if asked, the agent's
// products.dat. The steps run in that order and the first failure ends them, returning a short
// label while keeping what was already written. plant_identity is separate and can be called
// without plant.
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

// The result of creating the folder is not checked here, because a missing folder makes the write
// itself fail.
bool write_text(const std::string& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  return write_file_atomic(path, text);
}

std::string settings_ini(const std::string& body) { return "[Settings]\n" + body; }

// Any nonzero update value becomes AutomaticUpdate=1. Without a last update both statistics are
// written as 0, whereas live.ini leaves its key out in that case.
std::string update_ini(const PlantOptions& o) {
  const std::string last = std::to_string(o.last_update.value_or(0));
  return "[Settings]\nHours=4\nMinutes=0\nUpdateLocation1=http://update.vestrel.test/\nUseProxy1=0\n"
         "ProxySets1=\nProxyUser1=\nProxyPassword1=\nUpdateLocation2=\nUseProxy2=0\nProxySets2=\n"
         "ProxyUser2=\nProxyPassword2=\nAutomaticUpdate=" +
         std::to_string(o.update != 0 ? 1 : 0) + "\n\n[Statistics]\nLastUpdated=" + last + "\nLastChecked=" + last +
         "\n";
}

// [AvstatsServer] in the agent's products.dat.
bool plant_status_program(const PlantOptions& o) {
  const std::string path = path_join(o.agent_home, "products.dat");
  std::error_code ec;
  fs::create_directories(o.agent_home, ec);
  auto db = IniTreeDb::Load(path);
  // An existing products.dat is kept and only its [AvstatsServer] keys change; the template serves
  // when it cannot be loaded.
  if (!db) db = IniTreeDb::FromText(path, agent::kProductsTemplate);
  // The link /proc/self/exe resolves to the running program, which makes this program the default
  // status program.
  const std::string image = o.status_program.empty() ? fs::read_symlink("/proc/self/exe", ec).string()
                                                     : o.status_program;
  // SetValue reports success as 1 and Save as 0. The chain stops at the first failure, so a partly
  // set section is not saved.
  return db->SetValue("AvstatsServer", "qCommID", static_cast<int32_t>(kStatusProgramPort), "%d") == 1 &&
         db->SetValue("AvstatsServer", "Image", image) == 1 &&
         db->SetValue("AvstatsServer", "Servicename", kStatusServiceName) == 1 && db->Save() == 0;
}

}  // namespace

std::string install_folder(const std::string& root) {
  return path_join(root, "Program Files/Norvane/Vestrel Desktop");
}

std::string plant(const PlantOptions& o) {
  RegistryStore reg(o.root);
  if (!o.present) {
    // Only InstallDir is removed; files and service states stay. A value that is already absent
    // counts as success, so planting "none" twice works.
    const RegStatus s = reg.delete_value(agent::kProductInstallKey, "InstallDir");
    return s == RegStatus::kOk || s == RegStatus::kNotFound ? "" : "registry store";
  }
  const std::string install = install_folder(o.root);
  const std::string common = path_join(o.root, "Program Files/Common Files");
  if (reg.set_string(agent::kProductInstallKey, "InstallDir", install) != RegStatus::kOk ||
      reg.set_string(agent::kWindowsCurrentVersionKey, "CommonFilesDir", common) != RegStatus::kOk) {
    return "registry store";
  }
  auto n = [](uint32_t v) { return std::to_string(v); };
  // For update 1 and last update 1700000000 the body is "Auto=1" and "LastUpdatedSec=1700000000",
  // each on its own line.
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
      {"update.ini", update_ini(o)},
  };
  for (const auto& f : files) {
    // The file's own name serves as the failure label.
    if (!write_text(path_join(install, f.name), f.text)) return f.name;
  }
  const std::string update = "Signature number: " + std::to_string(o.signatures) + "\nVersion: " + o.engines + "\n";
  if (!write_text(path_join(common, agent::kUpdateTxtTail), update)) return "update.txt";
  ServiceStateStore services(o.root);
  if (!services.set(kProductServiceName, ServiceState{kServiceAutoStart, kServiceRunning})) return "services";
  // Both branches yield true on failure. With status_service off the entry is removed, so one from
  // an earlier planting does not linger.
  if (o.status_service ? !services.set(kStatusServiceName, ServiceState{kServiceAutoStart, kServiceRunning})
                       : !services.remove(kStatusServiceName)) {
    return "services";
  }
  if (!o.agent_home.empty() && !plant_status_program(o)) return "products.dat";
  return "";
}

// An empty argument leaves its file untouched, so either identity can be planted alone. The
// hostname is written first and stays if the machine id then fails.
std::string plant_identity(const std::string& root, const std::string& hostname, const std::string& machine_id) {
  if (!hostname.empty() && !write_text(path_join(root, "etc/hostname"), hostname + "\n")) return "hostname";
  if (!machine_id.empty() && !write_text(path_join(root, "etc/machine-id"), machine_id + "\n")) return "machine-id";
  return "";
}

}  // namespace vr::productsim
