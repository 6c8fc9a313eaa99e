// Admission of accepted connections: what keeps a flood of connections that
// never send a message (or one peer holding many) from using up the
// descriptors that the process's own work and its other peers need.
//
// - One peer address holds at most kPerPeer connections on one endpoint; a
//   connection beyond that is closed as soon as it is accepted.
// - The process's descriptors stay below the open-file limit less a reserve
//   kept for files and the like: a quarter of a small limit (at least
//   kMinReserve), at most kMaxReserve, but never less than kReserveShare of
//   the limit, so the process's peak stays below 90% of it. The accepted
//   connections of every endpoint together get what the process's other
//   descriptors leave of that: the library counts its own (outgoing
//   connections, listening sockets) as they open and close, and the ones the
//   process had when the library started; the limit is read at most every ten
//   seconds (see Runtime). Nothing is recounted per connection.
// - When that budget is full, a new connection takes the place of the oldest
//   connection of its endpoint that has not yet finished a message (such a
//   connection is closed within Incoming::kFirstMessageLimit anyway); with none,
//   of the connection of its endpoint that has been idle longest (finished its
//   messages, nothing under way: its sender opens a new one when it has
//   something to send). Idle pooled connections of the endpoint's own sends
//   are closed first. With none of these, or with the connections that gave
//   way still closing up to the ceiling (a fresh connection that took its
//   message meanwhile stays), the endpoint stops accepting for a moment: new
//   connections wait in the listening socket's queue (their senders wait
//   within their time-out) instead of being closed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vr::qcomm {

struct Admission {
  static constexpr uint32_t kPerPeer = 256;
  static constexpr size_t kMinReserve = 64;
  static constexpr size_t kMaxReserve = 512;
  static constexpr double kReserveShare = 0.15;

  // The connections the process may hold now, and the lowest descriptor
  // number that lies in the reserve.
  size_t budget = 0;
  size_t reserve_from = 0;
  // The connections never gone beyond, even while connections that give way
  // are still closing: the budget and a fifth of the reserve.
  size_t ceiling = 0;

  // From a given limit (descriptors).
  static Admission for_limit(size_t limit, size_t other = 0);

  // Whether one more connection, with `held` held already and the new one on
  // descriptor `fd`, goes beyond the budget. Descriptors are given lowest
  // first, so a number in the reserve means every lower one is open.
  bool full(size_t held, int fd) const {
    return held >= budget || (fd >= 0 && static_cast<size_t>(fd) >= reserve_from);
  }
};

// The descriptors the process has open now (0 when they cannot be counted).
size_t count_open_descriptors();
// The process's soft open-file limit (1 << 20 when it has none).
size_t read_open_file_limit();

}  // namespace vr::qcomm
