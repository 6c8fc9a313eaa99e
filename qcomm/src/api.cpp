// The C calls of the messaging library (qcomm.h, qcomm_batch.h, qcomm_budget.h, qcomm_test_hooks.h) on top of
// Endpoint. A handle owns its endpoint and a share of the process's event loop.
#include <memory>

#include "common/base/machine_env.h"
#include "qcomm/qcomm.h"
#include "qcomm/qcomm_batch.h"
#include "qcomm/qcomm_budget.h"
#include "qcomm/qcomm_test_hooks.h"
#include "qcomm/src/endpoint.h"
#include "qcomm/src/runtime.h"

// Endpoint keeps a plain reference to the Runtime, so the runtime must outlive it. Members are
// destroyed in reverse order, so keep runtime declared first.
struct QcommEndpoint {
  std::shared_ptr<vr::qcomm::Runtime> runtime;
  std::shared_ptr<vr::qcomm::Endpoint> endpoint;
};

extern "C" {

QcommHandle QcommOpen(uint32_t port) {
  const vr::MachineEnv env = vr::MachineEnv::from_environment();
  return QcommOpenOn(env.machine_addr, port, env.port_offset);
}

QcommHandle QcommOpenOn(uint32_t machine_addr, uint32_t port, uint32_t port_offset) {
  auto runtime = vr::qcomm::Runtime::acquire();
  auto endpoint = vr::qcomm::Endpoint::open(*runtime, machine_addr, port, port_offset);
  // On this return the local share of the runtime is dropped again, so a failed open leaves
  // nothing for the caller to close.
  if (!endpoint) return nullptr;
  return new QcommEndpoint{std::move(runtime), std::move(endpoint)};
}

// A second stop also returns 0. The handle stays allocated and still needs QcommClose.
int32_t QcommStop(QcommHandle ep) { return ep ? ep->endpoint->stop() : QCOMM_FAILED; }

int32_t QcommClose(QcommHandle ep) {
  if (!ep) return QCOMM_FAILED;
  // Stops the endpoint, then blocks until running calls and callbacks have left it; only after
  // that may the handle be deleted.
  ep->endpoint->close();
  // The endpoint goes before the runtime: the last handle joins the event threads.
  ep->endpoint.reset();
  delete ep;
  return QCOMM_OK;
}

int32_t QcommGetLimits(QcommHandle ep, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* max_data) {
  if (!ep) return QCOMM_FAILED;
  ep->endpoint->limits(a, b, c, max_data);
  return QCOMM_OK;
}

int32_t QcommReceive(QcommHandle ep, uint32_t* sender_addr, uint32_t* sender_port, uint32_t* id,
                     uint32_t* length, void* buffer, uint32_t buffer_size) {
  if (!ep) return QCOMM_FAILED;
  return ep->endpoint->receive(sender_addr, sender_port, id, length, buffer, buffer_size);
}

// Answering keeps the message in its slot, so the handle still has to go through QcommRelease,
// which then sends nothing more.
int32_t QcommAnswer(QcommHandle ep, int32_t message, int32_t status) {
  return ep ? ep->endpoint->answer(message, status) : QCOMM_FAILED;
}

int32_t QcommRelease(QcommHandle ep, int32_t message) {
  return ep ? ep->endpoint->release(message) : QCOMM_FAILED;
}

int32_t QcommSend(QcommHandle ep, uint32_t addr, uint32_t port, uint32_t id, uint32_t length,
                  const void* data) {
  // The last argument picks the result for a message released unanswered: false gives -12, true in
  // QcommSendWait gives -3.
  return ep ? ep->endpoint->send(addr, port, id, length, data, false) : QCOMM_FAILED;
}

int32_t QcommSendWait(QcommHandle ep, uint32_t addr, uint32_t port, uint32_t id, uint32_t length,
                      const void* data) {
  return ep ? ep->endpoint->send(addr, port, id, length, data, true) : QCOMM_FAILED;
}

int32_t QcommSendBatch(QcommHandle ep, uint32_t addr, uint32_t port, QcommBatchItem* items, uint32_t count) {
  // Refused here, the items keep whatever result they held before. Past this check the call
  // returns 0 even if every message failed: on a stopped endpoint each item's result is -16, so
  // callers must read the items.
  if (!ep || !items || count == 0 || count > QCOMM_BATCH_MAX) return QCOMM_FAILED;
  ep->endpoint->send_batch(addr, port, items, count);
  return QCOMM_OK;
}

int32_t QcommSetCallback(QcommHandle ep, QcommCallback cb, void* context) {
  // Success is -3 here, not 0, and a failure is -1, so a test for a negative result cannot tell
  // them apart.
  return ep ? ep->endpoint->set_callback(cb, context) : QCOMM_FAILED;
}

int32_t QcommRemoveCallback(QcommHandle ep, QcommCallback cb, void* context) {
  return ep ? ep->endpoint->remove_callback(cb, context) : QCOMM_FAILED;
}

int32_t QcommSetTimeout(QcommHandle ep, uint32_t kind, uint32_t milliseconds) {
  return ep ? ep->endpoint->set_timeout(kind, milliseconds) : QCOMM_FAILED;
}

int32_t qcomm_test_set_drop_filter(QcommHandle ep, QcommDropFilter filter, void* context) {
  if (!ep) return QCOMM_FAILED;
  // Setting a filter also ends any direct reading by a receive, since messages read that way
  // bypass the filter.
  ep->endpoint->set_filter(filter, context);
  return QCOMM_OK;
}

int32_t qcomm_test_set_queue_limit(QcommHandle ep, uint32_t messages) {
  return ep ? ep->endpoint->set_queue_limit(messages) : QCOMM_FAILED;
}

int32_t QcommHoldDescriptors(QcommHandle ep, int32_t count) {
  if (!ep) return QCOMM_FAILED;
  // Goes to the runtime because the budget belongs to the process, not to one endpoint.
  ep->runtime->hold(count);
  return QCOMM_OK;
}

int32_t qcomm_test_descriptor_budget(QcommHandle ep, uint32_t* in_use, uint32_t* line) {
  if (!ep) return QCOMM_FAILED;
  if (in_use) *in_use = static_cast<uint32_t>(ep->runtime->in_use());
  // The line depends on the limit alone, so the other descriptors can be left at their default of
  // 0; a limit of 1024 gives 768.
  if (line) {
    *line = static_cast<uint32_t>(vr::qcomm::Admission::for_limit(ep->runtime->open_file_limit()).reserve_from);
  }
  return QCOMM_OK;
}

int32_t qcomm_test_receive_counts(QcommHandle ep, uint64_t* direct, uint64_t* handed, uint64_t* wakeups) {
  if (!ep) return QCOMM_FAILED;
  // One copy taken under the endpoint's lock, so the three numbers belong to the same moment.
  const auto counts = ep->endpoint->receive_counts();
  if (direct) *direct = counts.direct;
  if (handed) *handed = counts.handed;
  if (wakeups) *wakeups = counts.wakeups;
  return QCOMM_OK;
}

int32_t qcomm_test_set_sweep_period(QcommHandle ep, uint32_t milliseconds) {
  // A period of 0 is refused by the endpoint itself, which otherwise re-arms the sweep timer at
  // once.
  return ep ? ep->endpoint->set_sweep_period(std::chrono::milliseconds(milliseconds)) : QCOMM_FAILED;
}

int32_t qcomm_test_set_sweep_hook(QcommHandle ep, QcommSweepHook hook, void* context) {
  if (!ep) return QCOMM_FAILED;
  // The sweep copies hook and context under a lock but calls the hook after letting go of it, so
  // the old context must stay valid for a call already under way.
  ep->endpoint->set_sweep_hook(hook, context);
  return QCOMM_OK;
}

int32_t qcomm_test_sweeps(QcommHandle ep, uint64_t* sweeps) {
  // Unlike the calls with several out-values, a null pointer is an error here, as there is nothing
  // else to report.
  if (!ep || !sweeps) return QCOMM_FAILED;
  *sweeps = ep->endpoint->sweeps();
  return QCOMM_OK;
}

int32_t qcomm_test_reply_reads(QcommHandle ep, uint64_t* reads) {
  if (!ep || !reads) return QCOMM_FAILED;
  *reads = ep->endpoint->reply_reads();
  return QCOMM_OK;
}

}  // extern "C"
