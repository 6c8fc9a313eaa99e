// Reading the replies to what a sender wrote on its blocking socket.
//
// One message: a blocking read that wakes at the first byte (the reply is one
// small frame). A batch: the replies come as the receiver answers, often one
// by one, so the socket's low-water mark is set to the bytes still missing and
// the sender sleeps in poll() until they are all there (or the time-out, the
// end of the connection), then takes them without blocking. A blocking read
// cannot do that: it takes the replies already there and then sleeps until
// the bytes not yet taken reach the mark, which the missing ones alone never
// do, so a batch whose first replies came before the read waited for its
// whole time-out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vr::qcomm {

struct ReplyRead {
  enum End { whole, closed, timeout, failed } end = whole;
  int error = 0;       // errno of a failed read
  uint32_t reads = 0;  // reads that took bytes
};

// Reads until `*got` reaches `want` bytes at `out`. `timeout_ms` is the
// socket's receive time-out (0 = none); `*wake_bytes` the low-water mark set
// on it now (changed only when it must be).
ReplyRead read_replies(int fd, uint8_t* out, size_t want, size_t* got, bool batch, uint32_t timeout_ms,
                       uint32_t* wake_bytes);

}  // namespace vr::qcomm
