// The operating-system name the agent reports (machine record, [LocalData] COS).
//
// A simulated machine may carry "<machine root>/os/version.ini", the version
// information of the Windows it plays:
//   [Version]
//   Platform    = NT | 9x
//   Major, Minor, Build   numbers
//   ServicePack = service-pack text ("Service Pack 2"; "" for none)
//   ProductType = Workstation | Server | DomainController
//   Suite       = "" | Personal | Advanced
// and the name is made from it by the version table below. Without that file the
// name comes from the Linux host: PRETTY_NAME of os-release, then the kernel's
// name and release from uname, e.g. "Debian GNU/Linux 12 (bookworm) Linux 6.1.0".
// The result is at most 255 bytes (cut on a character boundary); "Unknown" when
// nothing can be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vr::agent {

struct OsVersionInfo {
  enum class Platform { kNt, k9x, kOther };
  Platform platform = Platform::kOther;
  uint32_t major = 0, minor = 0, build = 0;
  std::string service_pack;
  enum class Product { kWorkstation, kServer, kDomainController };
  Product product = Product::kWorkstation;
  bool personal = false;   // the personal suite of a workstation
  bool advanced = false;   // the advanced-server suite of a server
};

inline constexpr const char* kUnknownOsName = "Unknown";
inline constexpr size_t kOsNameMax = 255;

// The display name of a Windows version (the table of the 9x and NT families).
[[nodiscard]] std::string windows_display_name(const OsVersionInfo& v);

// Reads "<machine_root>/os/version.ini"; nullopt when missing or without Platform.
[[nodiscard]] std::optional<OsVersionInfo> read_simulated_os(const std::string& machine_root);

// The Linux host's name from an os-release file and uname; "Unknown" when both fail.
[[nodiscard]] std::string linux_display_name(const std::string& os_release_path = "/etc/os-release");

// The simulated machine's name when it has one, else the Linux host's, cut to 255.
[[nodiscard]] std::string GetOsDisplayName(const std::string& machine_root);

}  // namespace vr::agent
