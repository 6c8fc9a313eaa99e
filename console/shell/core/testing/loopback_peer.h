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
#include <optional>
#include <vector>

#include "common/proto/messages.h"
#include "qcomm/qcomm.h"
#include "qcomm/testing/scripted_peer.h"

namespace vr::console::testing {

class Peer {
 public:
  Peer(uint32_t addr, uint16_t port) : peer_(addr, port, 0) {
    peer_.set_script([this](const qcomm::testing::Received& m) { return answer(m); });
  }
  ~Peer() {
    release_held();
    peer_.stop();
  }
  QcommHandle ep() const { return peer_.ep(); }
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
  // 8091 about a machine: its bits, once the test lets a held machine go;
  // anything else is released.
  std::optional<int32_t> answer(const qcomm::testing::Received& m) {
    if (m.id != proto::kMsgOnlineCheck || m.data.size() != 4) return std::nullopt;
    uint32_t mid = 0;
    std::memcpy(&mid, m.data.data(), 4);
    std::unique_lock<std::mutex> l(mutex_);
    ++asked_[mid];
    if (held_ == mid) {
      holding_ = true;
      cv_.notify_all();
      cv_.wait(l, [&] { return held_ != mid; });
      holding_ = false;
    }
    auto it = bits_.find(mid);
    return it == bits_.end() ? 0 : it->second;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<uint32_t, int32_t> bits_;
  std::map<uint32_t, int> asked_;
  uint32_t held_ = 0;
  bool holding_ = false;
  qcomm::testing::ScriptedPeer peer_;  // last: its loop stops before the state above goes
};

}  // namespace vr::console::testing
