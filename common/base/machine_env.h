// The simulated machine a process runs on, from its environment:
//   VR_HOME               the program's own folder (default: the executable's folder)
//   VR_MACHINE_ADDR       the machine's IPv4 address; endpoints bind to it and
//                         outgoing connections use it as source (default: none,
//                         i.e. any address / the kernel's choice)
//   VR_MACHINE_ROOT       machine-wide folder: registry store, temp folder and the
//                         simulated operating-system files (default /var/lib/vr)
//   VR_QCOMM_PORT_OFFSET  added to every port bound or connected (default 0)
// Objects take a MachineEnv by value so one test process can hold several machines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vr {

struct MachineEnv {
  std::string home;              // program folder, no trailing '/'
  uint32_t machine_addr = 0;     // host order; 0 = not set
  std::string machine_root = "/var/lib/vr";
  uint32_t port_offset = 0;

  // Reads the variables above; unset or malformed values give the defaults (a
  // malformed value is reported on stderr once).
  static MachineEnv from_environment();

  std::string registry_dir() const { return machine_root + "/registry"; }
  std::string temp_dir() const { return machine_root + "/temp"; }
};

// This machine's computer name: the simulated machine's "<machine_root>/etc/hostname"
// (first line), else the host's name; at most 128 characters, "" when unknown.
std::string machine_computer_name(const std::string& machine_root);

// The folder of the running executable (from /proc/self/exe), "." when unknown.
std::string executable_dir();

}  // namespace vr
