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
//   QcommReceive   a message handle (>= 0); -16 when the endpoint was stopped.
// Addresses are host-order numbers: 127.0.0.1 is 0x7F000001.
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
  QCOMM_RELEASED_WAIT = -3,   // QcommSendWait: released without an answer
  QCOMM_TIMEOUT = -5,
  QCOMM_BUSY = -7,
  QCOMM_UNREACHABLE = -8,
  QCOMM_RELEASED = -12,       // QcommSend: released without an answer
  QCOMM_STOPPED = -16,
};

// Opens an endpoint on `port` of this process's machine (VR_MACHINE_ADDR,
// VR_QCOMM_PORT_OFFSET from the environment). Null on failure (port taken...).
QcommHandle QcommOpen(uint32_t port);
// The same with the machine given explicitly, so one process can hold endpoints of
// several simulated machines. machine_addr 0 = any address.
QcommHandle QcommOpenOn(uint32_t machine_addr, uint32_t port, uint32_t port_offset);

// Stops the endpoint: waiting receives return -16, sends return -16.
int32_t QcommStop(QcommHandle ep);
// Frees the endpoint (stopping it first when needed). The handle is invalid after.
int32_t QcommClose(QcommHandle ep);

// The fourth out-value gets the largest data size (the size of a receive buffer).
int32_t QcommGetLimits(QcommHandle ep, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* max_data);

// Blocks until a message arrives or the endpoint stops. On success fills the
// out-values and copies the data into `buffer` and returns the message handle.
// A message larger than `buffer_size` is answered "too large" to its sender and
// skipped; the call goes on waiting.
int32_t QcommReceive(QcommHandle ep, uint32_t* sender_addr, uint32_t* sender_port, uint32_t* id,
                     uint32_t* length, void* buffer, uint32_t buffer_size);

// Gives a received message its answer status; only the first answer counts (later
// ones return -1). May be called from any thread.
int32_t QcommAnswer(QcommHandle ep, int32_t message, int32_t status);
// Ends the handling of a received message; sends "released" when it had no answer.
int32_t QcommRelease(QcommHandle ep, int32_t message);

int32_t QcommSend(QcommHandle ep, uint32_t addr, uint32_t port, uint32_t id, uint32_t length,
                  const void* data);
int32_t QcommSendWait(QcommHandle ep, uint32_t addr, uint32_t port, uint32_t id, uint32_t length,
                      const void* data);

// Returns -3 when registered.
int32_t QcommSetCallback(QcommHandle ep, QcommCallback cb, void* context);
// After it returns, the callback is not running and will not be called again.
int32_t QcommRemoveCallback(QcommHandle ep, QcommCallback cb, void* context);

// kind 1: the time-out of sends from this endpoint, in milliseconds.
int32_t QcommSetTimeout(QcommHandle ep, uint32_t kind, uint32_t milliseconds);

}  // extern "C"
