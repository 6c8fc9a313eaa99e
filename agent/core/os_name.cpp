// Operating-system display names (see os_name.h).
#include "agent/core/os_name.h"

#include <strings.h>
#include <sys/utsname.h>

#include <fstream>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"

namespace vr::agent {
namespace {

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Each text starts with a space so that it can be appended directly. `personal` counts only for
// workstations and `advanced` only for the other products; a domain controller is named like a
// server.
std::string nt_edition(const OsVersionInfo& v) {
  if (v.product == OsVersionInfo::Product::kWorkstation) {
    if (v.personal) return " Personal";
    return v.major < 5 ? " Workstation" : " Professional";
  }
  return v.advanced ? " Advanced Server" : " Server";
}

std::string cut(std::string s) {
  s.resize(fit_text_length(s, kOsNameMax + 1));
  return s;
}

}  // namespace

std::string windows_display_name(const OsVersionInfo& v) {
  using P = OsVersionInfo::Platform;
  if (v.platform == P::k9x && v.major == 4) {
    // On 9x the release letter is the second character of the service-pack text: " A" with minor
    // 10 gives "Windows 98 SE", while a lone "A" adds nothing.
    const char sp = v.service_pack.size() > 1 ? v.service_pack[1] : '\0';
    if (v.minor == 0) return std::string("Windows 95") + (sp == 'C' || sp == 'B' ? " OSR2" : "");
    if (v.minor == 10) return std::string("Windows 98") + (sp == 'A' ? " SE" : "");
    if (v.minor == 90) return "Windows Me";
    return kUnknownOsName;
  }
  if (v.platform != P::kNt) return kUnknownOsName;
  // Only the low 16 bits are the build shown: 0x04000893 gives 0x0893, which is 2195.
  const unsigned build = v.build & 0xFFFF;
  if (v.major < 5) {
    return "Windows NT" + nt_edition(v) + " version " + std::to_string(v.major) + "." +
           std::to_string(v.minor) + " " + v.service_pack + " (Build " + std::to_string(build) + ")";
  }
  std::string base;
  if (v.major == 5 && v.minor == 0) base = "Windows 2000";
  else if (v.major == 5 && v.minor == 1) base = "Windows XP";
  else if (v.major == 5 && v.minor == 2) base = "Windows .NET";
  else return kUnknownOsName;
  // For example, 5.1 with the personal suite, "Service Pack 2" and build 2600 gives "Windows XP
  // Personal Service Pack 2 (Build 2600)".
  return base + nt_edition(v) + " " + v.service_pack + " (Build " + std::to_string(build) + ")";
}

std::optional<OsVersionInfo> read_simulated_os(const std::string& machine_root) {
  auto ini = IniTreeDb::Load(path_join(machine_root, "os/version.ini"));
  if (!ini) return std::nullopt;
  std::string platform;
  if (ini->GetValue("Version", "Platform", platform) != 1) return std::nullopt;
  OsVersionInfo v;
  // Any other word leaves kOther, which still returns a record and ends as "Unknown".
  if (same(platform, "NT")) v.platform = OsVersionInfo::Platform::kNt;
  else if (same(platform, "9x")) v.platform = OsVersionInfo::Platform::k9x;
  (void)ini->GetValue("Version", "Major", v.major);
  (void)ini->GetValue("Version", "Minor", v.minor);
  (void)ini->GetValue("Version", "Build", v.build);
  (void)ini->GetValue("Version", "ServicePack", v.service_pack);
  std::string text;
  if (ini->GetValue("Version", "ProductType", text) == 1) {
    if (same(text, "Server")) v.product = OsVersionInfo::Product::kServer;
    else if (same(text, "DomainController")) v.product = OsVersionInfo::Product::kDomainController;
  }
  text.clear();
  if (ini->GetValue("Version", "Suite", text) == 1) {
    v.personal = same(text, "Personal");
    v.advanced = same(text, "Advanced");
  }
  return v;
}

std::string linux_display_name(const std::string& os_release_path) {
  std::string name;
  std::ifstream in(os_release_path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=".
    name = line.substr(12);
    // Quotes go only as a matching pair. The size check keeps a lone quote from matching itself,
    // where size() - 2 would wrap around.
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front()) {
      name = name.substr(1, name.size() - 2);
    }
    break;
  }
  utsname u{};
  if (uname(&u) == 0) {
    if (!name.empty()) name += ' ';
    name += std::string(u.sysname) + " " + u.release;
  }
  return name.empty() ? std::string(kUnknownOsName) : cut(name);
}

std::string GetOsDisplayName(const std::string& machine_root) {
  if (auto v = read_simulated_os(machine_root)) return cut(windows_display_name(*v));
  return linux_display_name();
}

}  // namespace vr::agent
