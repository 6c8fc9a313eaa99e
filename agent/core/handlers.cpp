// The receiver's handlers of the messages the agent handles itself: settings and
// products reloads, the products path, relays between the server and the
// programs of this machine, deletions the server asks for, and the antivirus
// status on request. Handlers of other parts of the agent (task intake, alerts,
// update settings, authentication) are added with Agent::set_handler by those
// parts.
#include <filesystem>

#include "agent/core/acceptance.h"
#include "agent/core/agent.h"
#include "agent/core/agent_payloads.h"
#include "agent/core/deletion_rules.h"
#include "agent/core/template_export.h"
#include "common/base/bytes.h"
#include "common/base/ipv4.h"
#include "common/proto/messages.h"

namespace vr::agent {
namespace {

using proto::MsgId;

// Forwards a 12-byte task pair with port to that port of this machine, unless
// the port is the agent's own (it would only come back here).
void relay_to_local_port(Agent& a, const AgentMessage& m) {
  const auto port = task_pair_port(m.data);
  if (!port) {
    a.log().log_stamped("VRAGENT: message [%d] with %zu bytes refused", static_cast<int>(m.id), m.data.size());
    return;
  }
  if (*port == a.config().port) return;
  (void)QcommSendWait(a.endpoint(), kLoopback, *port, m.id, 12, m.data.data());
}

void on_task_started(Agent& a, const AgentMessage& m, AgentReply& r) {
  const auto fwd = task_started_forward(m.data, a.stored_machine_id(), NoticeEntry::kMaxData - 9);
  if (!fwd) {
    a.log().log_stamped("VRAGENT: task start notice with %zu bytes refused", m.data.size());
    r.answer(0);
    return;
  }
  r.answer(1);
  (void)a.send_to_server(proto::kMsgTaskStarted, *fwd, false);
}

void on_result_ready(Agent& a, const AgentMessage& m, AgentReply& r) {
  const auto n = result_notice_path_length(m.data, NoticeEntry::kMaxData);
  if (!n) {
    a.log().log_stamped("VRAGENT: result notice with %zu bytes refused", m.data.size());
    r.answer(0);
    return;
  }
  r.answer(1);
  if (*n < 5) return;
  const int32_t rc = a.send_to_server(m.id, m.data, false);
  ByteReader rd(m.data);
  const uint32_t task_id = rd.u32();
  a.result_forwarded(task_id, std::string(reinterpret_cast<const char*>(m.data.data()) + 4, *n));
  if (rc == 1) return;
  NoticeEntry e;
  e.data.assign(m.data.begin(), m.data.end());
  e.message_id = m.id;
  if (!a.notice_queue().add(std::move(e))) a.log().log_stamped("VRAGENT: result notice queue full");
}

void queue_deletion(Agent& a, const AgentMessage& m, AgentReply& r, DeletionKind kind) {
  const auto name = parse_file_name(m.data, FileDeleteEntry::kMaxName);
  const std::string shown = name ? *name : std::string("(bad name)");
  const auto path = name ? checked_deletion_path(a.paths(), kind, *name) : std::nullopt;
  if (!path) {
    a.log().log_stamped("VRAGENT: CLEANUP: file to del refused [%s]", shown.c_str());
    r.answer(0);
    return;
  }
  if (!a.delete_queue().add(FileDeleteEntry{*path, 0})) {
    a.log().log_stamped("VRAGENT: CLEANUP: file to del failed to be stored [%s]", shown.c_str());
    r.answer(0);
    return;
  }
  a.log().log_stamped("VRAGENT: CLEANUP: storing file to del [%s]", path->c_str());
  r.answer(1);
}

void on_delete_file(Agent& a, const AgentMessage& m, AgentReply& r) {
  a.log().log_stamped("VRAGENT: message MSG_DELRSPFILE/MSG_DELXIPFILE received from server...\n");
  queue_deletion(a, m, r, m.id == proto::kMsgDeleteResultFile ? DeletionKind::kResultFile
                                                               : DeletionKind::kPackageOrAlert);
}

// 16001: the server has stored the alert: its companion result and the alert
// file go; what cannot be deleted now goes to the deletion queue.
void on_alert_confirmed(Agent& a, const AgentMessage& m, AgentReply& r) {
  const auto name = parse_file_name(m.data, FileDeleteEntry::kMaxName);
  const auto path = name ? checked_deletion_path(a.paths(), DeletionKind::kConfirmedAlert, *name) : std::nullopt;
  if (!path) {
    a.log().log_stamped("VRAGENT: CLEANUP: file to del refused [%s]", name ? name->c_str() : "(bad name)");
    r.answer(0);
    return;
  }
  for (const std::string& p : {*path + ".rsp", *path}) {
    if (!remove_confined_file(a.paths(), p) && !a.delete_queue().add(FileDeleteEntry{p, 0})) {
      r.answer(0);
      return;
    }
  }
  r.answer(1);
}

void on_progress(Agent& a, const AgentMessage& m, AgentReply&) {
  if (m.data.size() < 8 || m.data.size() > NoticeEntry::kMaxData) return;
  ByteWriter w(m.data.size());
  w.bytes(m.data.data(), 4);
  w.u32(a.stored_machine_id());
  w.bytes(m.data.data() + 8, m.data.size() - 8);
  (void)a.send_to_server(proto::kMsgTaskProgressForward, w.data(), true);
}

// 31002 from the local status program. Its path names any folder of this
// machine, where the list and the package are written: only a program of this
// machine may name one, never the server or a console.
void on_avs_report_ready(Agent& a, const AgentMessage& m, AgentReply& r) {
  if (!is_local_sender(m.sender)) {
    a.log().log_stamped("VRAGENT: product status notice from [%08X] refused: not a program of this machine",
                        m.sender);
    r.answer(0);
    return;
  }
  a.log().log_stamped("VRAGENT: got serv avstats msg from products. Sending 2 srv.");
  const auto p = parse_avs_report(m.data, 2043);
  if (!p) {
    a.log().log_stamped("VRAGENT: product status notice with %zu bytes refused", m.data.size());
    r.answer(0);
    return;
  }
  r.answer(1);
  a.report_product_status(a.stored_machine_id(), p->path);
}

}  // namespace

void install_receiver_handlers(Agent& agent) {
  agent.set_handler(proto::kMsgAgentReloadSettings, [](Agent& a, const AgentMessage&, AgentReply&) {
    if (a.LoadAgentSettings() != 0) a.AgentRequestStop();
  });
  agent.set_handler(proto::kMsgAgentReloadProducts, [](Agent& a, const AgentMessage&, AgentReply&) {
    if (!a.products().Reload()) a.AgentRequestStop();
  });
  agent.set_handler(proto::kMsgTaskStarted, on_task_started);
  agent.set_handler(proto::kMsgStopTask, [](Agent& a, const AgentMessage& m, AgentReply&) { relay_to_local_port(a, m); });
  agent.set_handler(proto::kMsgQueryTaskStatus,
                    [](Agent& a, const AgentMessage& m, AgentReply&) { relay_to_local_port(a, m); });
  agent.set_handler(proto::kMsgLoopbackCheck, [](Agent&, const AgentMessage& m, AgentReply& r) {
    ByteReader rd(m.data);
    const uint32_t word = rd.u32();
    r.answer(rd.ok() && word == kLoopback ? 1 : 0);
  });
  agent.set_handler(proto::kMsgGetClientProducts, [](Agent& a, const AgentMessage&, AgentReply&) {
    (void)a.send_to_server(proto::kMsgClientProductsReady, a.products().PathPayload(), true);
  });
  agent.set_handler(proto::kMsgTaskResultReady, on_result_ready);
  agent.set_handler(proto::kMsgTaskResultReadyErrors, on_result_ready);
  agent.set_handler(proto::kMsgDeleteResultFile, on_delete_file);
  agent.set_handler(proto::kMsgDeletePackageFile, on_delete_file);
  agent.set_handler(proto::kMsgAlertConfirmed, on_alert_confirmed);
  agent.set_handler(proto::kMsgTaskProgressForward, on_progress);
  agent.set_handler(proto::kMsgAvStatsFile, [](Agent& a, const AgentMessage&, AgentReply& r) {
    r.answer(a.SendAvStatusNow());
  });
  agent.set_handler(proto::kMsgAvsReportReady, on_avs_report_ready);
  install_template_export(agent);
}

}  // namespace vr::agent
