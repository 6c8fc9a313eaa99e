// The agent's part for the local product's service: update settings (30001,
// 30003, 30004), the product status report (31001, 31002) and the relays
// between the server and the service (50000, 50001, 50003, 50004, 50006).
//
// Handlers hand their work to worker threads of the part; the part's stop asks
// them to end and joins them while the agent's endpoint still works.
#pragma once

#include <memory>

#include "agent/update/local_product.h"

namespace vr::agent {
class Agent;
}

namespace vr::agent::update {

// Installs the handlers and the part (before AgentStart). The returned link is
// what the task types use; the agent keeps it alive.
std::shared_ptr<LocalProductLink> install_update_part(Agent& agent);

}  // namespace vr::agent::update
