// The authentication part of the agent: its key pair made when the agent starts
// (before the receiver runs), 8150 answered by sending 8160 with the public key
// to the sender's address and port (from a worker, a few at a time, so an asker
// that never answers 8160 does not hold up the receive loop), and 8020 answered
// 1 for a challenge that authenticates the sender, else 0. Both reach it only
// from senders the receiver accepts.
#pragma once

#include <memory>

#include "agent/auth/server_auth.h"
#include "agent/core/agent.h"

namespace vr::agent {

// Adds the part "authentication keys" and the two handlers; the returned object
// must outlive the agent's run.
std::unique_ptr<ServerAuth> install_auth_part(Agent& agent);

}  // namespace vr::agent
