// The simulated service manager of a machine: which services exist, how they
// start and whether they run. One small ini file per service,
// "<machine root>/services/<name>.ini" (the name lower-cased, so look-ups ignore
// case as the service manager's do):
//
//   [Service]
//   Exists    = 1        0 or a missing file: the service is not installed
//   StartType = 2        2 automatic, 3 on demand, 4 disabled
//   State     = 4        1 stopped, 2 starting, 3 stopping, 4 running
//
// Writers are the operator tools (vrproduct-sim plants them) and the code that
// changes a service's configuration; files are replaced atomically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vr {

inline constexpr uint32_t kServiceAutoStart = 2;
inline constexpr uint32_t kServiceDemandStart = 3;
inline constexpr uint32_t kServiceDisabled = 4;
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceRunning = 4;

struct ServiceState {
  uint32_t start_type = kServiceDemandStart;
  uint32_t state = kServiceStopped;
  bool operator==(const ServiceState&) const = default;
};

class ServiceStateStore {
 public:
  explicit ServiceStateStore(std::string machine_root);

  // The folder of the service files.
  std::string folder() const;
  // The file of one service; empty for a name that is not a plain file name.
  std::string file_of(std::string_view name) const;

  // The state of an installed service; nullopt when it is not installed (no
  // file, Exists 0, a name that is not a plain name, or a file that cannot be read).
  [[nodiscard]] std::optional<ServiceState> get(std::string_view name) const;
  [[nodiscard]] bool exists(std::string_view name) const { return get(name).has_value(); }
  // Installs or updates the service. False when the name is not a plain name or
  // the file cannot be written.
  [[nodiscard]] bool set(std::string_view name, const ServiceState& state);
  // Marks the service as not installed (Exists 0). False as for set().
  [[nodiscard]] bool remove(std::string_view name);

 private:
  std::string root_;
};

}  // namespace vr
