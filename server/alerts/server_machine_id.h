// The server's own machine id, the id its own alerts carry: bytes 2 to 5 of
// the hardware address of the first adapter (in getifaddrs order) that is not
// a loopback and has a 6-byte address, byte 2 highest. When that gives 0 (no
// such adapter, or a zero address) the id is derived from /etc/machine-id, so
// the server's alerts are never hidden as those of machine 0.
#pragma once

#include <cstdint>
#include <string>

namespace vr::alerts {

uint32_t GetServerMachineId();

// The parts, for tests: the adapter id (0 when none) and the fallback from a
// machine-id file's text (never 0).
uint32_t adapter_machine_id();
uint32_t machine_id_from_text(const std::string& machine_id_text);

}  // namespace vr::alerts
