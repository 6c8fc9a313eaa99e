// Admission of accepted connections (see admission.h).
#include "qcomm/src/admission.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

namespace vr::qcomm {

Admission Admission::for_limit(size_t limit, size_t other) {
  const auto share = static_cast<size_t>(static_cast<double>(limit) * kReserveShare);
  const size_t reserve = std::clamp(limit / 4, kMinReserve, std::max(kMaxReserve, share));
  Admission a;
  // The sizes are unsigned, so a limit of 64 or less must give 0 here instead of wrapping round.
  a.reserve_from = limit > reserve ? limit - reserve : 0;
  a.budget = a.reserve_from > other ? a.reserve_from - other : 0;
  a.ceiling = a.budget + (limit - a.reserve_from) / 5;
  return a;
}

int64_t expected_next_message(int64_t message_at, int64_t gap, int64_t now) {
  if (gap <= 0) return kFirstOnly;
  // With message_at 1000 and gap 20, now 1040 still gives 1020, a time already past; 1041 gives
  // kStopped.
  if (now - message_at > 2 * gap) return kStopped;
  return message_at + gap;
}

namespace {
int give_way_rank(int64_t next) { return next == kStopped ? 0 : next == kFirstOnly ? 1 : 2; }
}  // namespace

// Equal entries compare false both ways, which std::sort in Endpoint::list_idle needs.
bool gives_way_before(int64_t a_since, int64_t a_next, int64_t b_since, int64_t b_next) {
  const int a_rank = give_way_rank(a_next), b_rank = give_way_rank(b_next);
  if (a_rank != b_rank) return a_rank < b_rank;
  switch (a_rank) {
    case 0: return a_since < b_since;
    case 1: return a_since > b_since;
    default: return a_next != b_next ? a_next > b_next : a_since < b_since;
  }
}

size_t read_open_file_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return size_t{1} << 20;
  return static_cast<size_t>(rl.rlim_cur);
}

size_t count_open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  size_t n = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;  // less the one reading the folder
}

}  // namespace vr::qcomm
