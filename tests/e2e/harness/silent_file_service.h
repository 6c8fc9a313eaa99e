// A file service that takes every open and start but never sends a file's
// size: the peer whose fetches must hold up nobody but its own. Header-only.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/qft/qft.h"
#include "qcomm/qcomm.h"
#include "tests/e2e/harness/harness.h"

namespace vr::e2e {

class SilentFileService {
 public:
  explicit SilentFileService(uint32_t addr) : ep_(QcommOpenOn(addr, kQftPort, port_offset())) {
    if (ep_) thread_ = std::thread([this] { run(); });
  }
  ~SilentFileService() {
    if (!ep_) return;
    QcommStop(ep_);
    thread_.join();
    QcommClose(ep_);
  }
  SilentFileService(const SilentFileService&) = delete;
  SilentFileService& operator=(const SilentFileService&) = delete;
  bool ok() const { return ep_ != nullptr; }
  // The opens it took.
  int opens() const { return opens_.load(); }

 private:
  void run() {
    std::vector<uint8_t> buf(4096);
    for (;;) {
      uint32_t from = 0, port = 0, id = 0, len = 0;
      const int32_t h = QcommReceive(ep_, &from, &port, &id, &len, buf.data(), static_cast<uint32_t>(buf.size()));
      if (h == QCOMM_STOPPED) return;
      if (h < 0) continue;
      if (id == kQftMsgOpen) {
        ++opens_;
        (void)QcommAnswer(ep_, h, 0x00010001);
      } else if (id == kQftMsgStart) {
        (void)QcommAnswer(ep_, h, 1);
      }
      (void)QcommRelease(ep_, h);
    }
  }
  QcommHandle ep_;
  std::thread thread_;
  std::atomic<int> opens_{0};
};

}  // namespace vr::e2e
