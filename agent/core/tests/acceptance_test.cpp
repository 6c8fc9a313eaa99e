// The sender check of the receiver and the file-serving side.
#include <gtest/gtest.h>

#include <optional>

#include "agent/core/acceptance.h"

namespace vr::agent {
namespace {

constexpr uint32_t kServer = 0x7F0A0B01;   // 127.10.11.1
constexpr uint32_t kConsole = 0x7F0A0B09;  // 127.10.11.9
constexpr uint32_t kStranger = 0x7F0A0B63;

TEST(Acceptance, Table) {
  struct Case {
    const char* what;
    uint32_t sender;
    uint32_t server;
    std::optional<int32_t> gui;
    Acceptance want;
  };
  const Case cases[] = {
      {"the server", kServer, kServer, std::nullopt, Acceptance::kAccepted},
      {"loopback", 0x7F000001, kServer, std::nullopt, Acceptance::kAccepted},
      {"loopback in the other byte order", 0x0100007F, kServer, std::nullopt, Acceptance::kAccepted},
      {"loopback in the other byte order, no server", 0x0100007F, 0, std::nullopt, Acceptance::kAccepted},
      {"another local address byte-swapped is no loopback", 0x0200007F, kServer, std::nullopt, Acceptance::kRejected},
      {"loopback without a server", 0x7F000001, 0, std::nullopt, Acceptance::kAccepted},
      {"a stranger", kStranger, kServer, std::nullopt, Acceptance::kRejected},
      {"a stranger, other console named", kStranger, kServer, static_cast<int32_t>(kConsole), Acceptance::kRejected},
      {"the console named by GuiServer", kConsole, kServer, static_cast<int32_t>(kConsole), Acceptance::kAcceptedAsConsole},
      {"GuiServer negative as written by %d", 0xC0A80001, kServer, static_cast<int32_t>(0xC0A80001), Acceptance::kAcceptedAsConsole},
      {"GuiServer 0 after log-off", kConsole, kServer, 0, Acceptance::kRejected},
      {"sender 0 never matches an unknown server", 0, 0, 0, Acceptance::kRejected},
      {"the server's address byte-swapped is someone else", 0x010B0A7F, kServer, std::nullopt, Acceptance::kRejected},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accept_sender(c.sender, c.server, c.gui), c.want) << c.what;
    // A console gives false here, since only kAccepted counts; is_trusted_sender is not even given
    // the GuiServer value.
    EXPECT_EQ(is_trusted_sender(c.sender, c.server), c.want == Acceptance::kAccepted) << c.what;
  }
  // Programs of this machine, and only they, are local: the server and the
  // console are not, even when they are trusted.
  for (uint32_t local : {0x7F000001u, 0x0100007Fu}) EXPECT_TRUE(is_local_sender(local)) << std::hex << local;
  for (uint32_t other : {kServer, kConsole, 0x7F000002u, 0x0200007Fu, 0u}) {
    EXPECT_FALSE(is_local_sender(other)) << std::hex << other;
  }
}

}  // namespace
}  // namespace vr::agent
