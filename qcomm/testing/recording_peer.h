// A peer for tests that play a program on the other end of qcomm: an endpoint
// whose receive loop answers every message 1, records it, and lets the test
// react to it (`on_message` may send). Header-only; link qcomm.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "qcomm/qcomm.h"

namespace qcomm::testing {

struct Received {
  uint32_t sender = 0;
  uint32_t id = 0;
  std::vector<uint8_t> data;
};

class RecordingPeer {
 public:
  using OnMessage = std::function<void(RecordingPeer&, const Received&)>;

  RecordingPeer(uint32_t addr, uint32_t port, uint32_t port_offset, OnMessage on_message = nullptr)
      : on_message_(std::move(on_message)) {
    ep_ = QcommOpenOn(addr, port, port_offset);
    if (ep_ != nullptr) thread_ = std::thread([this] { loop(); });
  }
  ~RecordingPeer() {
    if (ep_ == nullptr) return;
    (void)QcommStop(ep_);
    thread_.join();
    (void)QcommClose(ep_);
  }
  RecordingPeer(const RecordingPeer&) = delete;
  RecordingPeer& operator=(const RecordingPeer&) = delete;

  QcommHandle ep() const { return ep_; }

  // The last message `id` received, waiting at most `limit` for one.
  std::optional<Received> wait_for(uint32_t id, std::chrono::milliseconds limit) {
    std::unique_lock l(mu_);
    std::optional<Received> found;
    cv_.wait_for(l, limit, [&] {
      for (auto& m : got_) {
        if (m.id == id) found = m;
      }
      return found.has_value();
    });
    return found;
  }
  size_t count(uint32_t id) {
    std::lock_guard l(mu_);
    size_t n = 0;
    for (auto& m : got_) n += m.id == id;
    return n;
  }
  std::vector<Received> messages() {
    std::lock_guard l(mu_);
    return got_;
  }

 private:
  void loop() {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      uint32_t sender = 0, port = 0, id = 0, len = 0;
      const int32_t h = QcommReceive(ep_, &sender, &port, &id, &len, buf.data(), static_cast<uint32_t>(buf.size()));
      if (h == QCOMM_STOPPED) return;
      if (h < 1) continue;
      (void)QcommAnswer(ep_, h, 1);
      (void)QcommRelease(ep_, h);
      Received r{sender, id, std::vector<uint8_t>(buf.begin(), buf.begin() + len)};
      if (on_message_) on_message_(*this, r);
      std::lock_guard l(mu_);
      got_.push_back(std::move(r));
      cv_.notify_all();
    }
  }

  OnMessage on_message_;
  QcommHandle ep_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Received> got_;  // guarded by mu_
};

}  // namespace qcomm::testing
