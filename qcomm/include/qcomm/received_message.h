// A received message as a program's handlers see it, and its answer, which is
// given at most once. Shared by the receive loops of the server and the agent;
// the loop releases the message after the handler returns, whatever happened.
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
  int32_t status() const { return status_; }

 private:
  QcommHandle ep_;
  int32_t handle_;
  bool answered_ = false;
  int32_t status_ = 0;
};

}  // namespace qcomm
