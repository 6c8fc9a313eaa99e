// Client and group records for the pages' tests.
#pragma once

#include <cstdint>
#include <string>

#include "common/proto/machine_records.h"

namespace vr::console::testing {

// Builds machine and group records in memory for tests, which pass just the values they care
// about; each client gets the same system name and agent version, and its address is taken as a
// number, not as dotted text.
inline proto::MachineRecord client(uint32_t id, const std::string& name, uint32_t ipv4, int32_t countdown,
                                   uint32_t group = 0) {
  proto::MachineRecord c;
  c.machine_id = id;
  c.name = name;
  c.ipv4 = ipv4;
  c.countdown = countdown;
  c.group_id = group;
  c.os_name = "Linux";
  c.agent_version = 0x02060001;
  return c;
}

inline proto::GroupRecord group(uint32_t id, const std::string& name, const std::string& description = "") {
  proto::GroupRecord g;
  g.group_id = id;
  g.name = name;
  g.description = description;
  return g;
}

}  // namespace vr::console::testing
