// The descriptors of a process that uses the messaging library share one
// budget: the library keeps the process's connections (accepted and its own)
// below a line under the open-file limit, closing idle connections and making
// new senders wait when the process reaches it. Descriptors the program opens
// in numbers of its own (the files its workers keep open while they fetch or
// serve) belong in that budget too: the program declares them here, so the
// library leaves them their room.
#pragma once

#include <cstdint>

#include "qcomm/qcomm.h"

extern "C" {

// Counts `count` more descriptors (less, when negative) as held by the
// program, in the budget of the process that `ep` belongs to. A program
// declares a descriptor when it opens it and gives it back when it closes it;
// the count never goes below zero. Returns 0, or -1 for a null endpoint.
int32_t QcommHoldDescriptors(QcommHandle ep, int32_t count);

}  // extern "C"
