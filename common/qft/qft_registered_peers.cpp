// Registered machines' addresses from the server's machines.dat (see the header).
#include "common/qft/qft_registered_peers.h"

#include <sys/stat.h>

#include "common/base/file_util.h"
#include "common/proto/machine_records.h"

namespace vr {

QftRegisteredPeers::QftRegisteredPeers(std::string machines_file, Clock::duration recheck)
    : file_(std::move(machines_file)), recheck_(recheck) {}

bool QftRegisteredPeers::contains(uint32_t addr, Clock::time_point now) {
  if (addr == 0) return false;
  std::lock_guard lock(mu_);
  if (!checked_ || now >= next_check_) refresh_locked(now);
  return addrs_.count(addr) != 0;
}

void QftRegisteredPeers::refresh_locked(Clock::time_point now) {
  checked_ = true;
  next_check_ = now + recheck_;
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0) {
    // No list (yet): nobody counts as registered.
    addrs_.clear();
    inode_ = 0;
    size_ = -1;
    mtime_ns_ = -1;
    return;
  }
  const int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (st.st_ino == inode_ && st.st_size == size_ && mtime_ns == mtime_ns_) return;
  const auto bytes = read_file(file_, kMaxFileSize);
  if (!bytes) return;  // unreadable or too large: the last list stays
  size_t trailing = 0;
  std::unordered_set<uint32_t> addrs;
  for (const auto& m : proto::decode_machine_file(*bytes, &trailing)) {
    if (m.ipv4 != 0) addrs.insert(m.ipv4);
  }
  addrs_ = std::move(addrs);
  inode_ = st.st_ino;
  size_ = st.st_size;
  mtime_ns_ = mtime_ns;
}

}  // namespace vr
