// The authentication part's handlers (see auth_part.h).
//
// 8160 is sent and waited for on a worker, never on the receive loop: a sender
// that asks for the key and then does not answer 8160 would otherwise hold
// every other message of the agent for the whole send time-out. The key block
// is encoded on the receive loop (the pair is made before the receiver starts
// and never changes while it runs), so the worker touches no key.
#include "agent/auth/auth_part.h"

#include <vector>

#include "common/base/bytes.h"
#include "common/base/worker_pool.h"
#include "common/proto/messages.h"

namespace vr::agent {
namespace {

// 8160 sends in progress at once; a request beyond them is dropped (the asker
// asks again), so a flood of 8150 cannot pile up threads.
constexpr size_t kMaxKeySends = 4;

}  // namespace

std::unique_ptr<ServerAuth> install_auth_part(Agent& agent) {
  auto auth = std::make_unique<ServerAuth>(agent.paths().program + "/" + kAuthKeyFileName);
  ServerAuth* a = auth.get();
  auto key_senders = std::make_shared<WorkerPool>();
  agent.add_part(
      "authentication keys",
      [&agent, a] {
        const int rc = a->CreateAgentRsaKeys();
        if (rc != 0) agent.log().log_stamped("VRAGENT: the RSA key pair cannot be made (%#x)", rc);
        return rc;
      },
      [key_senders] { (void)key_senders->stop_and_join(std::chrono::milliseconds(15000)); });
  agent.set_handler(proto::kMsgGetPublicKey, [a, key_senders](Agent& ag, const AgentMessage& m, AgentReply&) {
    if (key_senders->running() >= kMaxKeySends) {
      ag.log().log_stamped("VRAGENT: public key request from [%08X] dropped: %zu sends pending", m.sender,
                           key_senders->running());
      return;
    }
    ByteWriter w(proto::RsaPublicKey::kSize);
    a->public_key().encode(w);
    const QcommHandle ep = ag.endpoint();
    const uint32_t to = m.sender, port = m.port;
    if (!key_senders->start("public key", [ep, to, port, block = w.data()](std::stop_token) {
          (void)QcommSendWait(ep, to, port, proto::kMsgPublicKey, static_cast<uint32_t>(block.size()), block.data());
        })) {
      ag.log().log_stamped("VRAGENT: public key for [%08X] not sent: no worker", to);
    }
  });
  agent.set_handler(proto::kMsgAuthenticateServer,
                    [a](Agent&, const AgentMessage& m, AgentReply& r) {
                      r.answer(a->AuthenticateServer(m.sender, m.data) == 1 ? 1 : 0);
                    });
  return auth;
}

}  // namespace vr::agent
