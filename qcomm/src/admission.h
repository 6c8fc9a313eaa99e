// Admission of accepted connections: what keeps a flood of connections that
// never send a message (or one peer holding many) from using up the
// descriptors that the process's own work and its other peers need.
//
// - One peer address holds at most kPerPeer connections on one endpoint; a
//   connection beyond that is closed as soon as it is accepted.
// - The process's descriptors stay below the open-file limit less a reserve
//   kept for files, outgoing connections and the like: a quarter of the limit,
//   at least kMinReserve and at most kMaxReserve descriptors (the other
//   descriptors are counted anyway, so a large limit needs no larger margin:
//   a limit of 20,000 keeps 512 back, not 5,000). The accepted connections
//   of every endpoint together get what the process's other descriptors
//   (counted at most once a second) leave of that. The limit is read at each
//   accept, so a program that raises it gets the room.
// - When that budget is full, a new connection takes the place of the oldest
//   connection of its endpoint that has not yet finished a message (such a
//   connection is closed within Incoming::kFirstMessageLimit anyway); with none,
//   of the connection of its endpoint that has been idle longest (finished its
//   messages, nothing under way: its sender opens a new one when it has
//   something to send). With neither, the new one is closed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vr::qcomm {

struct Admission {
  static constexpr uint32_t kPerPeer = 256;
  static constexpr size_t kMinReserve = 64;
  static constexpr size_t kMaxReserve = 512;

  // The connections the process may hold now, and the lowest descriptor
  // number that lies in the reserve.
  size_t budget = 0;
  size_t reserve_from = 0;

  // From the process's current open-file limit, with `other` descriptors open
  // that are not accepted connections.
  static Admission now(size_t other);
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

}  // namespace vr::qcomm
