// Sender acceptance (see acceptance.h).
#include "agent/core/acceptance.h"

#include "common/base/ipv4.h"

namespace vr::agent {

// Compares a sender's address with the server, then with both loopback forms, then with the
// console's address, and stops at the first match.
bool is_local_sender(uint32_t sender) { return sender == kLoopback || sender == ipv4_swap(kLoopback); }

bool is_trusted_sender(uint32_t sender, uint32_t server_addr) {
  if (sender == 0) return false;
  return sender == server_addr || is_local_sender(sender);
}

Acceptance accept_sender(uint32_t sender, uint32_t server_addr, std::optional<int32_t> gui_server) {
  if (is_trusted_sender(sender, server_addr)) return Acceptance::kAccepted;
  // The cast restores a negative setting: -1062731519 becomes 0xC0A80101, which is 192.168.1.1.
  if (sender != 0 && gui_server && static_cast<uint32_t>(*gui_server) == sender) {
    return Acceptance::kAcceptedAsConsole;
  }
  return Acceptance::kRejected;
}

}  // namespace vr::agent
