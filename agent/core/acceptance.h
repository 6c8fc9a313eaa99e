// Which senders the agent's receiver and its file-serving side accept.
//
// A sender is accepted at once when it is the agent's server or the local
// machine: 127.0.0.1 in either byte order (0x7F000001, or 0x0100007F as an
// address kept in network order reads), since the programs of this machine may
// hand the agent either form. Otherwise the console that last logged in from
// this machine may be named by [ConnectInfo] GuiServer of vragent.ini (the
// address as a decimal 32-bit number, possibly negative); that sender is
// accepted after all. Everyone else is rejected. Address 0 (no server, a
// console that logged off) never matches.
#pragma once

#include <cstdint>
#include <optional>

namespace vr::agent {

enum class Acceptance {
  kAccepted,             // server or local machine
  kAcceptedAsConsole,    // matched GuiServer (logged once as "rejected" first)
  kRejected,             // logged "rejected", then "rejected too"
};

// A program of this machine: 127.0.0.1 in either byte order.
[[nodiscard]] bool is_local_sender(uint32_t sender);

// The first check, which needs no file.
[[nodiscard]] bool is_trusted_sender(uint32_t sender, uint32_t server_addr);

// The whole decision. `gui_server` is the value read from GuiServer, nullopt when
// it cannot be read; it is consulted only when the first check fails.
[[nodiscard]] Acceptance accept_sender(uint32_t sender, uint32_t server_addr,
                                       std::optional<int32_t> gui_server);

}  // namespace vr::agent
