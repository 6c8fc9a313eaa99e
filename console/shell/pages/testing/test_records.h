// Client and group records for the pages' tests.
#pragma once

#include <cstdint>
#include <string>

#include "console/shell/core/testing/records.h"

namespace vr::console::testing {

// A client as the pages show it: an agent version of its own.
inline proto::MachineRecord client(uint32_t id, const std::string& name, uint32_t ipv4, int32_t countdown,
                                   uint32_t group = 0) {
  proto::MachineRecord c = machine(id, name, ipv4, countdown, group);
  c.agent_version = 0x02060001;
  return c;
}

}  // namespace vr::console::testing
