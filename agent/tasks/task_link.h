// What the task code needs of the network: sends to the agent's server (port
// 8200), sends to programs on this machine (127.0.0.1) and file fetches with the
// file transfer. An interface, so tests drive the intake, the routing and the
// execution with a recording fake; QcommTaskLink is the real one.
//
// Results are qcomm's: QcommSend gives the receiver's status (-12 released
// unanswered, -5 time-out, -8 nobody listening ...), QcommSendWait -3 when the
// message was taken. fetch_file gives qft_getfile's result (0 fetched).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>

#include "qcomm/qcomm.h"

namespace vr::agent::tasks {

class TaskLink {
 public:
  virtual ~TaskLink() = default;
  // QcommSend to the server's port 8200.
  virtual int32_t send_server(uint32_t id, std::span<const uint8_t> data) = 0;
  // QcommSendWait to the server's port 8200.
  virtual int32_t send_wait_server(uint32_t id, std::span<const uint8_t> data) = 0;
  // QcommSend to 127.0.0.1:`port` (the local alias reaches this machine).
  virtual int32_t send_local(uint32_t port, uint32_t id, std::span<const uint8_t> data) = 0;
  // Fetches `remote_path` from port 700 of `peer` into `local_path`; a stop
  // request ends the transfer early. 0 fetched.
  virtual int32_t fetch_file(uint32_t peer, const std::string& remote_path,
                             const std::string& local_path, std::stop_token stop) = 0;
};

// The link over the agent's qcomm endpoint (port 8100). The server address is
// asked for at every send, because a settings reload may change it.
class QcommTaskLink final : public TaskLink {
 public:
  QcommTaskLink(QcommHandle endpoint, std::function<uint32_t()> server_addr);

  int32_t send_server(uint32_t id, std::span<const uint8_t> data) override;
  int32_t send_wait_server(uint32_t id, std::span<const uint8_t> data) override;
  int32_t send_local(uint32_t port, uint32_t id, std::span<const uint8_t> data) override;
  int32_t fetch_file(uint32_t peer, const std::string& remote_path,
                     const std::string& local_path, std::stop_token stop) override;

 private:
  QcommHandle endpoint_;
  std::function<uint32_t()> server_addr_;
};

}  // namespace vr::agent::tasks
