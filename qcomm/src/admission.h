// Admission of accepted connections under one budget of the process's
// descriptors: what keeps a flood of connections that never send a message
// (or one peer holding many), or more peers keeping their connections than
// the process can hold, from using up the descriptors that the process's own
// work and its other peers need.
//
// - One peer address holds at most kPerPeer connections on one endpoint; a
//   connection beyond that is closed as soon as it is accepted.
// - Every descriptor of the process counts against one line below the
//   open-file limit: accepted connections, the library's own (outgoing
//   connections, listening sockets, counted as they open and close), the
//   ones the program declares it holds (QcommHoldDescriptors: the files a
//   worker keeps open while it works), and the ones the process had when the
//   library started. Above the line lies a reserve for everything else: a
//   quarter of a small limit (at least kMinReserve), at most kMaxReserve, but
//   never less than kReserveShare of the limit, so the process's peak stays
//   below 90% of it. The limit is read at most every ten seconds (see
//   Runtime). Nothing is recounted per connection.
// - Accepted connections get what the rest leaves below the line (the
//   budget). When it is full, idle pooled connections of the endpoint's own
//   sends are closed first (and while the process is at the line only a busy
//   peer's connection is pooled, see outgoing.h); then accepted connections
//   give way: silent ones
//   (nothing of a message within Incoming::kSilentGrace), then idle ones
//   (finished their messages, nothing under way: their senders open a new
//   one when they have something to send) in the order of gives_way_before
//   below. The new connection is not
//   accepted until they closed: it waits in the listening socket's queue
//   (its sender waits within its time-out) instead of being closed.
// - With no connection that can give way (the process's sends or files hold
//   the room), new ones come in up to the ceiling, a fifth of the reserve
//   beyond the budget; so does one that finds the process over the budget
//   all the same (a send or a file took descriptors meanwhile). Beyond the
//   ceiling a connection is closed. The endpoints' sweeps trim idle
//   connections back to the budget.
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
  // The connections never gone beyond, even when sends or files took
  // descriptors meanwhile: the budget and a fifth of the reserve.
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

// The order in which idle connections give way. A connection's next message
// is expected at its last message's arrival plus the gap between its last two
// (all in Clock ticks). kStopped: more than twice that gap has passed, its
// sender stopped. kFirstOnly: it has had one message only.
inline constexpr int64_t kStopped = INT64_MIN;
inline constexpr int64_t kFirstOnly = INT64_MIN + 1;
int64_t expected_next_message(int64_t message_at, int64_t gap, int64_t now);
// Whether the idle connection (since: its last read or reply, next: as above)
// `a` gives way before `b`: first the stopped ones, idle longest first; then
// the ones with one message only, the newest first; then the ones whose next
// message is expected latest. Senders that keep a rhythm (agents reporting
// every 20 s), more of them than the budget holds, keep most connections that
// way: giving way in order of idleness would close each connection just
// before its sender comes back, one new connection for every message. Here
// the one that just came gives way, so a few senders take new connections in
// turn and the others keep theirs.
bool gives_way_before(int64_t a_since, int64_t a_next, int64_t b_since, int64_t b_next);

// The descriptors the process has open now (0 when they cannot be counted).
size_t count_open_descriptors();
// The process's soft open-file limit (1 << 20 when it has none).
size_t read_open_file_limit();

}  // namespace vr::qcomm
