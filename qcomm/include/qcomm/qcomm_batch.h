// Several messages to one receiver in one round trip: a sender with a stream of
// notices for one peer (the server relaying agents' reports to its console)
// writes them together and reads their replies together, instead of waiting
// for each reply before the next message.
#pragma once

#include <cstdint>

#include "qcomm/qcomm.h"

extern "C" {

// The most messages of one batch.
#define QCOMM_BATCH_MAX 64

typedef struct QcommBatchItem {
  uint32_t id;
  uint32_t length;
  const void* data;
  int32_t result;  // out: what QcommSendWait would have returned for this message
} QcommBatchItem;

// Sends the `count` messages to addr:port on one connection, each as
// QcommSendWait would (the receiver takes them in order; its answers may come
// in any order), and returns once every one has its result (the time-out
// covers the whole batch). Returns 0, or -1 for a null endpoint or items, a
// count of 0 or above QCOMM_BATCH_MAX (no message is sent then).
int32_t QcommSendBatch(QcommHandle ep, uint32_t addr, uint32_t port, QcommBatchItem* items, uint32_t count);

// A batch whose replies are read later: a sender that sends a batch now and
// then (the relay, every moment it gathers) reads the replies of the last one
// when it comes back to send the next, when they have long arrived, and is
// not woken for them in between.
typedef struct QcommBatchFlight* QcommFlight;

// Writes the batch as QcommSendBatch does and returns without waiting for its
// replies. *flight gets the batch in flight, to be given to QcommFinishBatch
// (items and their data stay unchanged until then); or null when the batch
// failed before any reply could come (every result is then set). The
// time-out counts from this call. Returns 0, or -1 (no message sent) as
// QcommSendBatch, or for a null flight.
int32_t QcommStartBatch(QcommHandle ep, uint32_t addr, uint32_t port, QcommBatchItem* items, uint32_t count,
                        QcommFlight* flight);
// Reads the replies of a batch in flight (waiting for the ones still missing,
// within the time-out) and sets every item's result as QcommSendBatch would;
// frees the flight. A pooled connection found closed before any reply
// carries the batch again on a new one, as in QcommSendBatch. Every flight is
// finished before its endpoint is closed. Returns 0 (also for a null
// flight), or -1 for a null endpoint.
int32_t QcommFinishBatch(QcommHandle ep, QcommFlight flight);

}  // extern "C"
