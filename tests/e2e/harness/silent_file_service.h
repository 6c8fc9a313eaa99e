// A file service that takes every open and start but never sends a file's
// size: the peer whose fetches must hold up nobody but its own. Header-only.
#pragma once

#include <cstdint>
#include <optional>

#include "common/qft/qft.h"
#include "qcomm/qcomm.h"
#include "qcomm/testing/scripted_peer.h"
#include "tests/e2e/harness/harness.h"

namespace vr::e2e {

class SilentFileService {
 public:
  explicit SilentFileService(uint32_t addr) : peer_(addr, kQftPort, port_offset(), nullptr, 4096) {
    // An open is taken under a slot id, a start answered; anything else is
    // released unanswered.
    peer_.set_script([](const qcomm::testing::Received& m) -> std::optional<int32_t> {
      if (m.id == kQftMsgOpen) return 0x00010001;
      if (m.id == kQftMsgStart) return 1;
      return std::nullopt;
    });
  }
  bool ok() const { return peer_.ep() != nullptr; }
  // The opens it took.
  int opens() const { return static_cast<int>(peer_.count(kQftMsgOpen)); }

 private:
  qcomm::testing::ScriptedPeer peer_;
};

}  // namespace vr::e2e
