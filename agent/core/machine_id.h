// The agent's 32-bit machine id, made once when vragent.ini holds none.
//
// Sources, each a function that may fail (tests replace every one):
//   profile   a text that names this machine's installation: the simulated
//             machine's "<machine root>/etc/machine-id", else /etc/machine-id.
//             Its CRC-32 (from 0) is the seed; 0 when it cannot be read.
//   adapter   the first Ethernet-like adapter (getifaddrs, AF_PACKET, not
//             loopback) whose last four hardware-address bytes, read big-endian,
//             are neither 0 nor 0x53540000.
//   uuid      the last four bytes of a fresh UUID, big-endian; not 0.
//   clock     a millisecond tick count; always gives a value.
// The first of adapter, uuid and clock that gives a value is the id word; the
// final id is the CRC-32 of the id word's four bytes (little-endian), continued
// from the CRC-32 of the seed's four bytes (0xFFFFFFFF in the one case where that
// gives 0, because 0 means "no id"). Two simulated machines on one host share the
// adapter, so they differ by their profile text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vr::agent {

struct MachineIdSources {
  std::function<std::optional<std::string>()> profile;
  // The hardware addresses of the candidate adapters, in interface order.
  std::function<std::vector<std::vector<uint8_t>>()> adapters;
  std::function<std::optional<std::vector<uint8_t>>()> uuid;  // 16 bytes
  std::function<uint32_t()> tick_count;

  // The Linux sources described above, for the machine under `machine_root`.
  static MachineIdSources system(const std::string& machine_root);
};

// The id word of one hardware address (its last four bytes, big-endian); 0 when
// the address is shorter than 6 bytes.
[[nodiscard]] uint32_t hardware_address_word(std::span<const uint8_t> address);

// Which source gave the id word (for the log and for tests).
enum class IdSource { kAdapter, kUuid, kClock };

struct MadeMachineId {
  uint32_t id = 0;
  uint32_t seed = 0;
  uint32_t word = 0;
  IdSource source = IdSource::kClock;
};

[[nodiscard]] MadeMachineId MakeUniqueMachineId(const MachineIdSources& sources);

}  // namespace vr::agent
