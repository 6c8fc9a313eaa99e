// Records of the new-task wizard's tests.
#pragma once

#include <cstdint>
#include <string>

#include "common/proto/machine_records.h"

namespace vr::console::testing {

// A client of the console's list: id, group, name, countdown (0: offline).
inline proto::MachineRecord target_machine(uint32_t id, uint32_t group, const std::string& name,
                                           int32_t countdown = 1) {
  proto::MachineRecord m;
  m.machine_id = id;
  m.group_id = group;
  m.name = name;
  m.countdown = countdown;
  return m;
}

}  // namespace vr::console::testing
