// The simulated service manager's per-service files (see service_states.h).
#include "common/registry/service_states.h"

#include <filesystem>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"

namespace vr {

ServiceStateStore::ServiceStateStore(std::string machine_root) : root_(std::move(machine_root)) {}

std::string ServiceStateStore::folder() const { return path_join(root_, "services"); }

std::string ServiceStateStore::file_of(std::string_view name) const {
  // The name becomes part of a path, so it is checked before anything is joined. A name of 256
  // bytes still passes and one of 257 does not; the empty result is what get, set and remove test
  // for.
  if (!is_safe_base_name(name) || name.size() > 256) return {};
  std::string lower(name);
  for (char& c : lower) {
    // Folds ASCII letters only and so does not depend on the locale: "AvStatsSvc" gives
    // "avstatssvc.ini".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return path_join(folder(), lower + ".ini");
}

std::optional<ServiceState> ServiceStateStore::get(std::string_view name) const {
  const std::string path = file_of(name);
  if (path.empty()) return std::nullopt;
  auto ini = IniTreeDb::Load(path);
  if (!ini) return std::nullopt;
  int32_t exists = 0;
  // A file without a readable Exists counts as not installed, just like Exists 0.
  if (ini->GetValue("Service", "Exists", exists) != 1 || exists == 0) return std::nullopt;
  ServiceState s;
  (void)ini->GetValue("Service", "StartType", s.start_type);
  (void)ini->GetValue("Service", "State", s.state);
  // A missing StartType or State keeps the struct's default, demand start or stopped.
  return s;
}

namespace {

bool write_state(const std::string& path, bool exists, const ServiceState& s) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  auto ini = IniTreeDb::Load(path);
  if (!ini) ini = IniTreeDb::FromText(path, "[Service]\n");
  // Save comes last in the chain, so a failed SetValue leaves the file unwritten.
  return ini->SetValue("Service", "Exists", exists ? 1 : 0) == 1 &&
         ini->SetValue("Service", "StartType", s.start_type) == 1 &&
         ini->SetValue("Service", "State", s.state) == 1 && ini->Save() == 0;
}

}  // namespace

bool ServiceStateStore::set(std::string_view name, const ServiceState& state) {
  return write_state(file_of(name), true, state);
}

bool ServiceStateStore::remove(std::string_view name) {
  const std::string path = file_of(name);
  if (path.empty()) return false;
  ServiceState keep;
  // The start type outlives the removal; a name with no file yet gets one with Exists 0.
  if (auto ini = IniTreeDb::Load(path)) {
    (void)ini->GetValue("Service", "StartType", keep.start_type);
    (void)ini->GetValue("Service", "State", keep.state);
  }
  keep.state = kServiceStopped;
  return write_state(path, false, keep);
}

}  // namespace vr
