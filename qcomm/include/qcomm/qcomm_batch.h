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

}  // extern "C"
