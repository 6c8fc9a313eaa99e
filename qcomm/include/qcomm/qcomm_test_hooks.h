// Test hooks of the messaging library: ways for tests to make the faults that a
// real network makes only now and then (a lost message, a full receive queue).
// Programs never call these.
#pragma once

#include <cstdint>

#include "qcomm/qcomm.h"

extern "C" {

// What the receiving endpoint does with a message the filter looked at.
enum : int32_t {
  QCOMM_TEST_DELIVER = 0,  // as usual: callbacks, then the receive queue
  QCOMM_TEST_SWALLOW = 1,  // not delivered; the sender is told "released" (-12 / -3)
  QCOMM_TEST_DROP = 2,     // not delivered and never replied to (the sender times out)
};

// Called on the receiving side for each arriving message, before the callbacks.
// Runs on an event thread; returns one of the values above.
typedef int32_t (*QcommDropFilter)(void* context, uint32_t sender_addr, uint32_t sender_port,
                                   uint32_t id, uint32_t length, const void* data);

// Sets (or with a null filter clears) the endpoint's filter. Returns 0, -1 for a
// null endpoint.
int32_t qcomm_test_set_drop_filter(QcommHandle ep, QcommDropFilter filter, void* context);

// Sets the bound of the endpoint's receive queue (messages waiting for
// QcommReceive); a message arriving at a full queue is answered busy (-7).
// Returns 0, -1 for a null endpoint or a bound of 0.
int32_t qcomm_test_set_queue_limit(QcommHandle ep, uint32_t messages);

// The descriptors the budget of `ep`'s process counts now (every kind, see
// qcomm_budget.h) and the line it keeps them below. Returns 0, -1 for a null
// endpoint.
int32_t qcomm_test_descriptor_budget(QcommHandle ep, uint32_t* in_use, uint32_t* line);

// How the endpoint's receive queue was fed so far: `direct`, messages a waiting
// QcommReceive read itself from the connection of the previous one; `handed`,
// messages an event thread read and queued; `wakeups`, the times an event
// thread woke a waiting QcommReceive (each a hand-over between threads).
// Null out-pointers are skipped. Returns 0, -1 for a null endpoint.
int32_t qcomm_test_receive_counts(QcommHandle ep, uint64_t* direct, uint64_t* handed, uint64_t* wakeups);

// The reads of the endpoint's sends that brought replies so far (the replies
// of one QcommSendBatch are read together, however they come). Returns 0, -1
// for a null endpoint or pointer.
int32_t qcomm_test_reply_reads(QcommHandle ep, uint64_t* reads);

// Sets how often the endpoint sweeps its connections (default 2000 ms): the
// sweep closes connections that took too long, lists the idle ones that give
// way to new senders first, and closes pooled connections of its sends past
// their idle time. The next sweep comes one new period after the call.
// Returns 0, -1 for a null endpoint or a period of 0.
int32_t qcomm_test_set_sweep_period(QcommHandle ep, uint32_t milliseconds);

// Called on an event thread after each sweep of the endpoint, with the number
// of sweeps it made so far, before the next sweep is armed (so sweep n + 1
// begins after the call for sweep n returned). Keep it short.
typedef void (*QcommSweepHook)(void* context, uint64_t sweeps);

// Sets (or with a null hook clears) the endpoint's sweep hook. Returns 0, -1
// for a null endpoint.
int32_t qcomm_test_set_sweep_hook(QcommHandle ep, QcommSweepHook hook, void* context);

// The sweeps the endpoint made so far. Returns 0, -1 for a null endpoint or
// pointer.
int32_t qcomm_test_sweeps(QcommHandle ep, uint64_t* sweeps);

}  // extern "C"
