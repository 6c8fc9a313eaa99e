// The simulated machine's registry, services and files for the Windows Update types.
#include "agent/winupdate/wu_machine.h"

#include "agent/core/os_name.h"
#include "common/base/file_util.h"

namespace vr::agent::winupdate {

// Gives the Windows Update types access to one simulated machine. The registry methods hand their
// calls to the store and reduce its status to a bool or an optional, so callers learn that a call
// failed but not why. The machine's methods check the Windows version, build file paths and change
// services, the last through one shared read, change and write helper.
bool StoreRegistry::create_key(std::string_view key) { return store_.create_key(key) == RegStatus::kOk; }

bool StoreRegistry::set_dword(std::string_view key, std::string_view name, uint32_t v) {
  return store_.set_dword(key, name, v) == RegStatus::kOk;
}

bool StoreRegistry::set_string(std::string_view key, std::string_view name, std::string_view s) {
  return store_.set_string(key, name, s) == RegStatus::kOk;
}

bool StoreRegistry::key_exists(std::string_view key) const { return store_.key_exists(key); }

std::optional<uint32_t> StoreRegistry::get_dword(std::string_view key, std::string_view name) const {
  uint32_t v = 0;
  if (store_.get_dword(key, name, &v) != RegStatus::kOk) return std::nullopt;
  return v;
}

std::optional<std::string> StoreRegistry::get_string(std::string_view key, std::string_view name) const {
  std::string s;
  if (store_.get_string(key, name, &s) != RegStatus::kOk) return std::nullopt;
  return s;
}

bool WuMachine::supported() const {
  // An OS description that cannot be read counts as not supported.
  const auto os = read_simulated_os(root);
  return os && os->platform == OsVersionInfo::Platform::kNt && os->major >= 5;
}

std::string WuMachine::update_log() const {
  return path_join(path_join(root, kWindowsFolderName), kUpdateLogName);
}

std::string WuMachine::history_file(const std::string& program_files) {
  // Without this check an empty folder would still yield a path made from the relative part.
  if (program_files.empty()) return {};
  std::string folder = program_files;
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  return path_join(folder, kHistoryRelPath);
}

namespace {

// Reads the service's state, changes it and writes it back.
template <typename Change>
int change_service(const std::string& root, const char* name, Change change) {
  // The whole state is read first so that the fields the change leaves alone are written back as
  // they were. An unknown service gives 1060, a failed write 1061.
  ServiceStateStore services(root);
  auto s = services.get(name);
  if (!s) return kServiceDoesNotExist;
  change(*s);
  return services.set(name, *s) ? kServiceOk : kServiceCannotChange;
}

}  // namespace

int WuMachine::StopServiceByName(const char* name) const {
  // The current state is not looked at, so stopping a stopped service also succeeds.
  return change_service(root, name, [](ServiceState& s) { s.state = kServiceStopped; });
}

int WuMachine::StartServiceByName(const char* name) const {
  return change_service(root, name, [](ServiceState& s) { s.state = kServiceRunning; });
}

int WuMachine::ChangeServiceStartType(const char* name, uint32_t start_type) const {
  return change_service(root, name, [start_type](ServiceState& s) { s.start_type = start_type; });
}

}  // namespace vr::agent::winupdate
