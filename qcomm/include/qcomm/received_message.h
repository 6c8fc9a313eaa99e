// A received message as a program's handlers see it, and its answer, which is
// given at most once. Shared by the receive loops of the server and the agent;
// the loop releases the message after the handler returns, unless the handler
// deferred its answer: the DeferredAnswer then answers and releases it later,
// from any thread (a change answered only after the save that holds it).
#pragma once

#include <cstdint>
#include <span>

#include "qcomm/qcomm.h"

namespace qcomm {

struct ReceivedMessage {
  uint32_t sender = 0;  // host-order address; 127.0.0.1 for programs of this machine
  uint32_t port = 0;
  uint32_t id = 0;
  std::span<const uint8_t> data;
};

// An answer given after the receive loop moved on. answer() answers and
// releases the message once; an object destroyed without an answer releases it.
class DeferredAnswer {
 public:
  DeferredAnswer() = default;
  DeferredAnswer(QcommHandle ep, int32_t handle) : ep_(ep), handle_(handle) {}
  DeferredAnswer(DeferredAnswer&& o) noexcept : ep_(o.ep_), handle_(o.handle_) { o.ep_ = nullptr; }
  DeferredAnswer& operator=(DeferredAnswer&& o) noexcept {
    if (this != &o) {
      finish();
      ep_ = o.ep_;
      handle_ = o.handle_;
      o.ep_ = nullptr;
    }
    return *this;
  }
  DeferredAnswer(const DeferredAnswer&) = delete;
  DeferredAnswer& operator=(const DeferredAnswer&) = delete;
  ~DeferredAnswer() { finish(); }

  void answer(int32_t status) {
    if (ep_ == nullptr) return;
    (void)QcommAnswer(ep_, handle_, status);
    finish();
  }

 private:
  void finish() {
    if (ep_ != nullptr) (void)QcommRelease(ep_, handle_);
    ep_ = nullptr;
  }
  QcommHandle ep_ = nullptr;
  int32_t handle_ = 0;
};

class AnswerOnce {
 public:
  AnswerOnce(QcommHandle ep, int32_t handle) : ep_(ep), handle_(handle) {}
  // Later calls are ignored: a message has one answer.
  void answer(int32_t status) {
    if (answered_) return;
    answered_ = true;
    status_ = status;
    (void)QcommAnswer(ep_, handle_, status);
  }
  bool answered() const { return answered_; }
  // Hands the answer (and the release) to the returned object; the receive
  // loop then leaves the message alone. Empty when it was answered already.
  DeferredAnswer defer() {
    if (answered_ || deferred_) return {};
    deferred_ = true;
    return DeferredAnswer(ep_, handle_);
  }
  bool deferred() const { return deferred_; }
  int32_t status() const { return status_; }

 private:
  QcommHandle ep_;
  int32_t handle_;
  bool answered_ = false;
  bool deferred_ = false;
  int32_t status_ = 0;
};

}  // namespace qcomm
