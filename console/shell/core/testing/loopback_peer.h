// Peer: a loopback endpoint for the console's tests that plays the server, the
// local agent or a stranger. It releases what it gets; on the server's side it
// answers 8091 with the bits set for the machine, and an answer for a held
// machine waits until the test lets it go. Header-only, for test programs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/proto/messages.h"
#include "qcomm/qcomm.h"

namespace vr::console::testing {

class Peer {
 public:
  Peer(uint32_t addr, uint16_t port) {
    ep_ = QcommOpenOn(addr, port, 0);
    if (ep_ != nullptr) thread_ = std::thread([this] { serve(); });
  }
  ~Peer() {
    release_held();
    if (ep_ == nullptr) return;
    (void)QcommStop(ep_);
    thread_.join();
    (void)QcommClose(ep_);
  }
  QcommHandle ep() const { return ep_; }
  void set_bits(uint32_t id, int32_t bits) {
    std::lock_guard<std::mutex> l(mutex_);
    bits_[id] = bits;
  }
  void hold(uint32_t id) {
    std::lock_guard<std::mutex> l(mutex_);
    held_ = id;
  }
  void release_held() {
    std::lock_guard<std::mutex> l(mutex_);
    held_ = 0;
    cv_.notify_all();
  }
  // Waits until a question about the held machine waits.
  bool wait_holding(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, limit, [&] { return holding_; });
  }
  int asked(uint32_t id) {
    std::lock_guard<std::mutex> l(mutex_);
    return asked_[id];
  }

 private:
  void serve() {
    std::vector<uint8_t> buf(64 * 1024);
    while (true) {
      uint32_t from = 0, port = 0, id = 0, len = 0;
      const int32_t h = QcommReceive(ep_, &from, &port, &id, &len, buf.data(), static_cast<uint32_t>(buf.size()));
      if (h == QCOMM_STOPPED) break;
      if (h < 0) continue;
      if (id == proto::kMsgOnlineCheck && len == 4) {
        uint32_t mid = 0;
        std::memcpy(&mid, buf.data(), 4);
        std::unique_lock<std::mutex> l(mutex_);
        ++asked_[mid];
        if (held_ == mid) {
          holding_ = true;
          cv_.notify_all();
          cv_.wait(l, [&] { return held_ != mid; });
          holding_ = false;
        }
        auto it = bits_.find(mid);
        (void)QcommAnswer(ep_, h, it == bits_.end() ? 0 : it->second);
      }
      (void)QcommRelease(ep_, h);
    }
  }
  QcommHandle ep_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<uint32_t, int32_t> bits_;
  std::map<uint32_t, int> asked_;
  uint32_t held_ = 0;
  bool holding_ = false;
};

}  // namespace vr::console::testing
