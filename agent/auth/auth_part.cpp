#include "agent/auth/auth_part.h"

#include "common/base/bytes.h"
#include "common/proto/messages.h"

namespace vr::agent {

std::unique_ptr<ServerAuth> install_auth_part(Agent& agent) {
  auto auth = std::make_unique<ServerAuth>(agent.paths().program + "/" + kAuthKeyFileName);
  ServerAuth* a = auth.get();
  agent.add_part(
      "authentication keys",
      [&agent, a] {
        const int rc = a->CreateAgentRsaKeys();
        if (rc != 0) agent.log().log_stamped("VRAGENT: the RSA key pair cannot be made (%#x)", rc);
        return rc;
      },
      [] {});
  agent.set_handler(proto::kMsgGetPublicKey, [a](Agent& ag, const AgentMessage& m, AgentReply&) {
    ByteWriter w(proto::RsaPublicKey::kSize);
    a->public_key().encode(w);
    (void)QcommSendWait(ag.endpoint(), m.sender, m.port, proto::kMsgPublicKey,
                        static_cast<uint32_t>(w.size()), w.data().data());
  });
  agent.set_handler(proto::kMsgAuthenticateServer,
                    [a](Agent&, const AgentMessage& m, AgentReply& r) {
                      r.answer(a->AuthenticateServer(m.sender, m.data) == 1 ? 1 : 0);
                    });
  return auth;
}

}  // namespace vr::agent
