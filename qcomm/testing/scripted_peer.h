// ScriptedPeer: the one stand-in for a program on the other end of qcomm in
// tests (a server, a console, an agent, a stranger). Its receive loop records
// every message, then lets the script decide the answer (by default 1; no
// answer: the message is released unanswered, as a program that takes a reply
// does), then tells `on_message` (which may send). The script runs on the
// receive loop before the answer, so it may send and wait there, or hold the
// answer back until the test lets it go, as a slow or busy program would.
//
// A message is recorded before it is answered or released: once the sender's
// send has returned, count() and messages() hold it. Waits are on a condition
// variable told of every message, never on a guessed time. Header-only; link
// qcomm.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "qcomm/qcomm.h"

namespace qcomm::testing {

struct Received {
  uint32_t sender = 0;
  uint32_t port = 0;  // the sender's port
  uint32_t id = 0;
  std::vector<uint8_t> data;
};

// One message from `ep` to `to`:`port`: the send's status (the receiver's
// answer, or a negative qcomm code).
inline int32_t send_message(QcommHandle ep, uint32_t to, uint32_t port, uint32_t id, std::span<const uint8_t> data) {
  return QcommSend(ep, to, port, id, static_cast<uint32_t>(data.size()), data.empty() ? nullptr : data.data());
}

// One message from a fresh endpoint on `from`:`from_port` (plus
// `port_offset`), closed again after the send: a program that only sends, from
// the address the receiver takes messages from. nullopt when the endpoint
// could not be opened.
inline std::optional<int32_t> send_from(uint32_t from, uint32_t from_port, uint32_t port_offset, uint32_t to,
                                        uint32_t port, uint32_t id, std::span<const uint8_t> data) {
  QcommHandle ep = QcommOpenOn(from, from_port, port_offset);
  if (ep == nullptr) return std::nullopt;
  const int32_t status = send_message(ep, to, port, id, data);
  (void)QcommClose(ep);
  return status;
}

class ScriptedPeer {
 public:
  // The answer to one message: a status, or none to release it unanswered.
  using Script = std::function<std::optional<int32_t>(const Received&)>;
  using OnMessage = std::function<void(ScriptedPeer&, const Received&)>;

  // An endpoint on `addr`:`port` (plus `port_offset`) whose loop runs until the
  // peer goes; ep() is null when the endpoint could not be opened.
  ScriptedPeer(uint32_t addr, uint32_t port, uint32_t port_offset, OnMessage on_message = nullptr,
               uint32_t buffer_size = 64 * 1024)
      : on_message_(std::move(on_message)), buffer_size_(buffer_size) {
    ep_ = QcommOpenOn(addr, port, port_offset);
    if (ep_ != nullptr) thread_ = std::thread([this] { loop(); });
  }
  ~ScriptedPeer() { stop(); }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  QcommHandle ep() const { return ep_; }

  // A message of the peer's own to `to`:`port` (from the script or
  // on_message as well): the send's status.
  int32_t send(uint32_t to, uint32_t port, uint32_t id, std::span<const uint8_t> data) {
    return send_message(ep_, to, port, id, data);
  }

  // Stops the loop and closes the endpoint (the destructor does it too).
  void stop() {
    if (ep_ == nullptr) return;
    (void)QcommStop(ep_);
    thread_.join();
    (void)QcommClose(ep_);
    ep_ = nullptr;
  }

  // The answer to every message from now on (null: answer 1).
  void set_script(Script script) {
    std::lock_guard l(mu_);
    script_ = std::move(script);
  }
  // Every message answered `status`, or released unanswered without one.
  void answer_all(std::optional<int32_t> status) {
    set_script([status](const Received&) { return status; });
  }

  // The last message `id` received, waiting at most `limit` for one.
  std::optional<Received> wait_for(uint32_t id, std::chrono::milliseconds limit) {
    std::unique_lock l(mu_);
    std::optional<Received> found;
    cv_.wait_for(l, limit, [&] {
      found = last_locked(id);
      return found.has_value();
    });
    return found;
  }
  // Whether `count` messages `id` have come, waiting at most `limit`.
  bool wait_count(uint32_t id, size_t count, std::chrono::milliseconds limit) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return count_locked(id) >= count; });
  }
  // The last message `id` received so far.
  std::optional<Received> last(uint32_t id) const {
    std::lock_guard l(mu_);
    return last_locked(id);
  }
  size_t count(uint32_t id) const {
    std::lock_guard l(mu_);
    return count_locked(id);
  }
  std::vector<Received> messages() const {
    std::lock_guard l(mu_);
    return got_;
  }
  // Forgets what was received so far (of `id` only, when given).
  void clear(std::optional<uint32_t> id = std::nullopt) {
    std::lock_guard l(mu_);
    std::erase_if(got_, [&](const Received& m) { return !id || m.id == *id; });
  }

 private:
  std::optional<Received> last_locked(uint32_t id) const {
    for (auto it = got_.rbegin(); it != got_.rend(); ++it) {
      if (it->id == id) return *it;
    }
    return std::nullopt;
  }
  size_t count_locked(uint32_t id) const {
    size_t n = 0;
    for (const auto& m : got_) n += m.id == id;
    return n;
  }

  void loop() {
    std::vector<uint8_t> buf(buffer_size_);
    for (;;) {
      uint32_t sender = 0, port = 0, id = 0, len = 0;
      const int32_t h = QcommReceive(ep_, &sender, &port, &id, &len, buf.data(), static_cast<uint32_t>(buf.size()));
      if (h == QCOMM_STOPPED) return;
      if (h < 1) continue;
      Received r{sender, port, id, std::vector<uint8_t>(buf.begin(), buf.begin() + std::min<size_t>(len, buf.size()))};
      Script script;
      {
        std::lock_guard l(mu_);
        got_.push_back(r);
        script = script_;
      }
      cv_.notify_all();
      const std::optional<int32_t> status = script ? script(r) : std::optional<int32_t>(1);
      if (status) (void)QcommAnswer(ep_, h, *status);
      (void)QcommRelease(ep_, h);
      if (on_message_) on_message_(*this, r);
    }
  }

  OnMessage on_message_;
  uint32_t buffer_size_;
  QcommHandle ep_ = nullptr;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Script script_;              // guarded by mu_
  std::vector<Received> got_;  // guarded by mu_
};

}  // namespace qcomm::testing
