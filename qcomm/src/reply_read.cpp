// Reading a sender's replies (see reply_read.h).
#include "qcomm/src/reply_read.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace vr::qcomm {
namespace {

bool set_wake_bytes(int fd, uint32_t* current, uint32_t bytes) {
  if (*current == bytes) return true;
  const int value = static_cast<int>(bytes);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) != 0) return false;
  *current = bytes;
  return true;
}

}  // namespace

ReplyRead read_replies(int fd, uint8_t* out, size_t want, size_t* got, bool batch, uint32_t timeout_ms,
                       uint32_t* wake_bytes) {
  using Clock = std::chrono::steady_clock;
  // Only a batch waits in poll() and needs the deadline; a single send's read
  // has the socket's own time-out.
  const auto deadline = batch ? Clock::now() + std::chrono::milliseconds(timeout_ms) : Clock::time_point{};
  ReplyRead r;
  while (*got < want) {
    if (!set_wake_bytes(fd, wake_bytes, batch ? static_cast<uint32_t>(want - *got) : 1u)) {
      r.end = ReplyRead::failed;
      r.error = errno;
      return r;
    }
    int flags = 0;
    if (batch) {
      // poll() is ready only once the bytes not yet taken reach the mark.
      int wait_ms = -1;
      if (timeout_ms != 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          r.end = ReplyRead::timeout;
          return r;
        }
        wait_ms = static_cast<int>(left);
      }
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, wait_ms);
      if (ready == 0) {
        r.end = ReplyRead::timeout;
        return r;
      }
      if (ready < 0) {
        if (errno == EINTR) continue;
        r.end = ReplyRead::failed;
        r.error = errno;
        return r;
      }
      flags = MSG_DONTWAIT;
    }
    const ssize_t n = ::recv(fd, out + *got, want - *got, flags);
    if (n > 0) {
      *got += static_cast<size_t>(n);
      ++r.reads;
    } else if (n == 0) {
      r.end = ReplyRead::closed;
      return r;
    } else if (errno == EINTR || (batch && (errno == EAGAIN || errno == EWOULDBLOCK))) {
      continue;  // poll() saw a wake-up the read no longer finds: wait again
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      r.end = ReplyRead::timeout;
      return r;
    } else {
      r.end = ReplyRead::failed;
      r.error = errno;
      return r;
    }
  }
  return r;
}

}  // namespace vr::qcomm
