// qcomm: numbered messages between the programs, each listening on an endpoint
// with a port of its own. This is the system's own implementation over TCP (see
// docs/protocol.md, "qcomm wire format"); the calls and their results are the ones
// every program relies on.
//
// Results (all 32-bit):
//   QcommSend      the receiver's status (its QcommAnswer or callback result);
//                  -12 released without an answer; -5 time-out; -7 busy;
//                  -8 nobody listening / unreachable; -16 own endpoint stopped;
//                  -1 bad argument (address 0, null endpoint, oversize data).
//   QcommSendWait  as QcommSend, but -3 when released without an answer.
//   QcommReceive   a message handle (>= 1); -16 when the endpoint was stopped.
//   -10 the receiver refused the message as larger than its receive buffer.
// Addresses are host-order numbers: 127.0.0.1 is 0x7F000001.
//
// When a send returns: QcommSend and QcommSendWait both wait for the receiver's
// reply to that one message: its answer status (QcommAnswer or a callback's
// result), or "released" when it was released without an answer, or a refusal
// (busy, too large, stopped). They differ only in what "released" gives: -12 for
// QcommSend, -3 for QcommSendWait. A receiver whose endpoint is stopped or closed
// counts as nobody listening (-8). The time-out (QcommSetTimeout, default 10000 ms)
// covers connecting, writing and waiting for the reply.
//
// Simulated machines: every endpoint binds to its machine address and sends from
// it. A message to 127.0.0.1 from an endpoint whose machine address is 127.N.M.K
// goes to 127.N.M.K (the local alias); its receiver reports the sender as
// 127.0.0.1. The port offset is added to every port bound or connected; the ports
// carried inside messages and reported to receivers are the application ports.
//
// Busy: a receiver answers busy when its queue of messages waiting for
// QcommReceive holds 8192 messages (see QcommGetLimits); callbacks are not bounded.
//
// Threads: every call may be made from any thread. Callbacks run on the library's
// event threads (a small pool shared by all endpoints of the process, at most 16):
// keep them short. A callback may send, but holds its event thread until the
// reply comes.
#pragma once

#include <cstdint>

extern "C" {

typedef struct QcommEndpoint* QcommHandle;  // null = failure

// Receive callback: offered each message before the receive queue. Returns the
// status the sender gets when it took the message (usually 1), or -12 to decline,
// in which case the message goes on to the receive queue.
typedef int32_t (*QcommCallback)(void* context, uint32_t sender_addr, uint32_t sender_port,
                                 uint32_t id, uint32_t length, const void* data);

enum : int32_t {
  QCOMM_OK = 0,
  QCOMM_FAILED = -1,          // bad argument, unknown message handle, second answer
  QCOMM_RELEASED_WAIT = -3,   // QcommSendWait: released without an answer
  QCOMM_TIMEOUT = -5,
  QCOMM_BUSY = -7,            // the receiver's queue of unreceived messages is full
  QCOMM_UNREACHABLE = -8,
  QCOMM_TOO_LARGE = -10,      // larger than the receiver's buffer
  QCOMM_RELEASED = -12,       // QcommSend: released without an answer
  QCOMM_STOPPED = -16,
};

// Opens an endpoint on `port` of this process's machine (VR_MACHINE_ADDR,
// VR_QCOMM_PORT_OFFSET from the environment). Null on failure (port taken...).
QcommHandle QcommOpen(uint32_t port);
// The same with the machine given explicitly, so one process can hold endpoints of
// several simulated machines. machine_addr 0 = any address (and the kernel's
// choice of source address). Port 0 takes a free port chosen by the system; the
// endpoint's application port is then that port less the offset.
QcommHandle QcommOpenOn(uint32_t machine_addr, uint32_t port, uint32_t port_offset);

// Stops the endpoint: waiting receives return -16, sends return -16.
int32_t QcommStop(QcommHandle ep);
// Frees the endpoint (stopping it first when needed), after the calls and
// callbacks still running on it have returned. The handle is invalid after.
// Not to be called from inside a receive callback.
int32_t QcommClose(QcommHandle ep);

// The fourth out-value gets the largest data size (the size of a receive buffer,
// 65536). a = 1 (messages in flight per connection), b = the bound of the receive
// queue, c = the send time-out in ms. Null out-pointers are skipped. Returns 0.
int32_t QcommGetLimits(QcommHandle ep, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* max_data);

// Blocks until a message arrives or the endpoint stops. On success fills the
// out-values and copies the data into `buffer` and returns the message handle.
// A message larger than `buffer_size` is answered "too large" to its sender and
// skipped; the call goes on waiting.
int32_t QcommReceive(QcommHandle ep, uint32_t* sender_addr, uint32_t* sender_port, uint32_t* id,
                     uint32_t* length, void* buffer, uint32_t buffer_size);

// Gives a received message its answer status; only the first answer counts (later
// ones return -1). May be called from any thread. Returns 0, or -1 for an unknown
// handle or a second answer. The sender's call returns at once with the status.
int32_t QcommAnswer(QcommHandle ep, int32_t message, int32_t status);
// Ends the handling of a received message; sends "released" when it had no answer.
// The handle is invalid after. Returns 0, or -1 for an unknown handle.
int32_t QcommRelease(QcommHandle ep, int32_t message);

int32_t QcommSend(QcommHandle ep, uint32_t addr, uint32_t port, uint32_t id, uint32_t length,
                  const void* data);
int32_t QcommSendWait(QcommHandle ep, uint32_t addr, uint32_t port, uint32_t id, uint32_t length,
                      const void* data);

// Returns -3 when registered; -1 for a null callback or a pair already registered.
// Several callbacks may be registered; each message is offered to them in order of
// registration, and the first whose result is not -12 takes it.
int32_t QcommSetCallback(QcommHandle ep, QcommCallback cb, void* context);
// After it returns, the callback is not running and will not be called again
// (when called from inside that callback, only the other runs are waited for).
// Returns 0, or -1 when the pair was not registered.
int32_t QcommRemoveCallback(QcommHandle ep, QcommCallback cb, void* context);

// kind 1: the time-out of sends from this endpoint, in milliseconds (0 = no
// limit). kind 2: how long a connection of this endpoint's sends stays open
// for the next send to its peer after its last reply, in milliseconds (1..50000,
// longer values are taken as 50000; default 10000): an agent keeps the one to
// its server about as long as its report interval. Returns 0, or -1 for
// another kind or a kind 2 of 0.
int32_t QcommSetTimeout(QcommHandle ep, uint32_t kind, uint32_t milliseconds);

}  // extern "C"
