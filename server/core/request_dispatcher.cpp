// The request dispatcher: the server's one receive loop on port 8200.
//
// Every received message is dispatched by id to its handler, which answers it at
// most once (Reply) and may start a worker; the loop then releases the message,
// exactly once, whatever the handler did, unless the handler deferred its answer
// (Reply::defer), whose holder then answers and releases it. Ids without a handler are released
// unanswered. A message with an at-once handler (set_at_once) is usually
// answered on the network thread that read it and never reaches the loop. Each id has its rule of who may send it (Sender); a message from
// anyone else is answered -1 and never reaches its handler.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/proto/messages.h"
#include "common/base/ipv4.h"
#include "server/core/handlers.h"
#include "server/core/server.h"
#include "server/register/machine_register.h"

namespace vr::server {

void Server::install_handlers() {
  install_session_handlers(*this);
  install_register_handlers(*this);
  install_file_handlers(*this);
  install_relay_handlers(*this);
  install_worker_handlers(*this);
  install_task_handlers(*this);
  install_transfer_handlers(*this);
  install_template_handlers(*this);
  install_cleaner_handlers(*this);
  install_netbuild_handlers(*this);
}

void Server::dispatch(const Message& msg, Reply& reply) {
  auto it = routes_.find(msg.id);
  if (it == routes_.end()) return;  // unknown: released without effect
  if (const char* why = refusal(it->second.who, msg.sender)) {
    uint32_t held = 0;
    if (refusals_->allow(msg.sender, &held)) {
      log("VRSERVER: message " + std::to_string(msg.id) + " from " + format_ipv4(msg.sender) + " refused: " + why +
          (held > 0 ? " (" + std::to_string(held) + " more refused since the last line)" : std::string()));
    }
    reply.answer(proto::kStatusFailed);
    return;
  }
  it->second.handler(msg, reply);
}

const char* Server::refusal(Sender who, uint32_t sender) const {
  const uint32_t own = config_.env.machine_addr;
  const bool own_machine = sender == kLoopback || (own != 0 && sender == own);
  switch (who) {
    case Sender::kConsole:
      return sender != 0 && sender == session_.registered() ? nullptr : "not the logged-in console";
    case Sender::kRegistered:
      return registered_machine(sender) != 0 ? nullptr : "not a machine registered at its address";
    case Sender::kLocalAgent:
      return own_machine ? nullptr : "not the server's own machine";
    case Sender::kAnyone:
    case Sender::kHandler:
      break;
  }
  return nullptr;
}

uint32_t Server::sender_address(uint32_t sender) const {
  const uint32_t own = config_.env.machine_addr;
  return sender == kLoopback && own != 0 ? own : sender;
}

uint32_t Server::registered_machine(uint32_t sender) const {
  return register_->GetMachineIdByIp(sender_address(sender));
}

std::vector<std::pair<uint32_t, Sender>> Server::sender_rules() const {
  std::vector<std::pair<uint32_t, Sender>> rules;
  rules.reserve(routes_.size());
  for (const auto& [id, route] : routes_) rules.emplace_back(id, route.who);
  return rules;
}

void Server::RequestDispatcherThread(std::stop_token st) {
  uint32_t a = 0, b = 0, c = 0, max_data = 0;
  (void)QcommGetLimits(endpoint_, &a, &b, &c, &max_data);
  if (max_data == 0) max_data = 64 * 1024;
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(max_data);
  } catch (const std::bad_alloc&) {
    log("VRSERVER: no memory for the receive buffer");
    return;
  }
  while (!stop_flag_ && !st.stop_requested()) {
    uint32_t sender = 0, port = 0, id = 0, length = 0;
    const int32_t handle = QcommReceive(endpoint_, &sender, &port, &id, &length, buffer.data(),
                                        static_cast<uint32_t>(buffer.size()));
    if (handle < -1) break;  // the endpoint was stopped
    if (handle < 0) continue;
    dispatched_.fetch_add(1, std::memory_order_relaxed);
    Message msg{sender, port, id, std::span<const uint8_t>(buffer.data(), length)};
    Reply reply(endpoint_, handle);
    dispatch(msg, reply);
    if (!reply.deferred()) (void)QcommRelease(endpoint_, handle);
  }
}

int32_t Server::offer_at_once(void* self, uint32_t sender, uint32_t port, uint32_t id, uint32_t length,
                              const void* data) {
  auto& s = *static_cast<Server*>(self);
  const auto it = s.routes_.find(id);
  // A refused sender is the dispatcher's to answer and log.
  if (it == s.routes_.end() || !it->second.at_once || s.refusal(it->second.who, sender) != nullptr) {
    return QCOMM_RELEASED;
  }
  const Message msg{sender, port, id, std::span<const uint8_t>(static_cast<const uint8_t*>(data), length)};
  const std::optional<int32_t> status = it->second.at_once(msg);
  if (!status) return QCOMM_RELEASED;
  s.taken_at_once_.fetch_add(1, std::memory_order_relaxed);
  return *status;
}

uint32_t first_word(std::span<const uint8_t> data) {
  if (data.size() < 4) return 0;
  return uint32_t{data[0]} | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16) |
         (uint32_t{data[3]} << 24);
}

}  // namespace vr::server
