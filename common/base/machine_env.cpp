/*
 * Builds the description of the simulated machine from environment variables, and finds the
 * executable's folder and the computer's name. Optional settings start from the struct's defaults
 * and are replaced only by values that parse, so a bad one costs a message on stderr and not the
 * start. The home folder falls back to the executable's own.
 */
#include "common/base/machine_env.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/base/ipv4.h"

namespace vr {

std::string executable_dir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  // readlink does not terminate the buffer, so the string is built from the returned length.
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.find_last_of('/');
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string machine_computer_name(const std::string& machine_root) {
  constexpr size_t kComputerNameMax = 128;
  std::ifstream in(machine_root + "/etc/hostname");
  std::string name;
  if (in && std::getline(in, name)) {
    while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
    // A first line that is empty after trimming falls through to the host's own name.
    if (!name.empty()) return name.substr(0, kComputerNameMax);
  }
  char buf[256] = {};
  // The zeroed buffer keeps one byte back, so even a truncated name is terminated.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return std::string(buf).substr(0, kComputerNameMax);
}

MachineEnv MachineEnv::from_environment() {
  MachineEnv env;
  const char* home = std::getenv("VR_HOME");
  env.home = (home && *home) ? home : executable_dir();
  while (env.home.size() > 1 && env.home.back() == '/') env.home.pop_back();

  if (const char* addr = std::getenv("VR_MACHINE_ADDR"); addr && *addr) {
    if (auto a = parse_ipv4(addr)) {
      env.machine_addr = *a;
    } else {
      std::fprintf(stderr, "VR_MACHINE_ADDR=\"%s\" is not an IPv4 address; ignored\n", addr);
    }
  }
  if (const char* root = std::getenv("VR_MACHINE_ROOT"); root && *root) {
    env.machine_root = root;
    while (env.machine_root.size() > 1 && env.machine_root.back() == '/') env.machine_root.pop_back();
  }
  if (const char* off = std::getenv("VR_QCOMM_PORT_OFFSET"); off && *off) {
    char* end = nullptr;
    unsigned long v = std::strtoul(off, &end, 10);
    // The whole text must be consumed, so "80x" is refused, and the largest offset accepted is
    // 65535.
    if (end && *end == '\0' && v < 65536) {
      env.port_offset = static_cast<uint32_t>(v);
    } else {
      std::fprintf(stderr, "VR_QCOMM_PORT_OFFSET=\"%s\" is not a port offset; ignored\n", off);
    }
  }
  return env;
}

}  // namespace vr
