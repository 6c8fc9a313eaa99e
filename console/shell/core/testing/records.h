// Client and group records for the console's tests.
#pragma once

#include <cstdint>
#include <string>

#include "common/proto/machine_records.h"

namespace vr::console::testing {

// Builds machine and group records from the few values a test cares about; fields not set here
// keep what the record type gives them, and a machine's system name is "Linux" until the test
// changes it.
inline proto::MachineRecord machine(uint32_t id, const std::string& name, uint32_t ipv4, int32_t countdown = 10,
                                    uint32_t group = 0) {
  proto::MachineRecord r;
  r.machine_id = id;
  r.name = name;
  r.ipv4 = ipv4;
  r.countdown = countdown;
  r.group_id = group;
  r.os_name = "Linux";
  return r;
}

inline proto::GroupRecord group(uint32_t id, const std::string& name, const std::string& description = "") {
  proto::GroupRecord g;
  g.group_id = id;
  g.name = name;
  g.description = description;
  return g;
}

}  // namespace vr::console::testing
