// Registered machines' addresses from the server's machines.dat (see the header).
#include "common/qft/qft_registered_peers.h"

#include <sys/stat.h>

#include "common/base/file_util.h"
#include "common/proto/machine_records.h"
#include "common/qft/qft_served_files.h"

namespace vr {

// Answers whether an address is a registered machine's or the logged-in console's, from cached
// file contents. Both classes compare the file's inode, size and modification time with a
// remembered stamp under their mutex, and parse again only on a difference. A missing file clears
// the cache and sets the stamp's size to -1, which no real file has, so its return is noticed.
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
  // Set before the file is looked at, so a missing or unreadable one also waits out the interval.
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
  // The stamp stays old too, so the next due check tries the read again.
  if (!bytes) return;  // unreadable or too large: the last list stays
  size_t trailing = 0;
  std::unordered_set<uint32_t> addrs;
  for (const auto& m : proto::decode_machine_file(*bytes, &trailing)) {
    if (m.ipv4 != 0) addrs.insert(m.ipv4);
  }
  addrs_ = std::move(addrs);
  // Taken before the read: a file replaced in between differs from this stamp and is read at the
  // next check.
  inode_ = st.st_ino;
  size_ = st.st_size;
  mtime_ns_ = mtime_ns;
}

QftConsolePeer::QftConsolePeer(std::string console_file) : file_(std::move(console_file)) {}

bool QftConsolePeer::is_console(uint32_t addr) {
  if (addr == 0) return false;
  std::lock_guard lock(mu_);
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0) {
    addr_ = 0;  // no console logged in
    inode_ = 0;
    size_ = -1;
    mtime_ns_ = -1;
    return false;
  }
  const int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (st.st_ino != inode_ || st.st_size != size_ || mtime_ns != mtime_ns_) {
    const auto text = read_text_file(file_, 64);
    // Unreadable or malformed text gives 0, which matches nobody, as 0 was turned away above.
    addr_ = text ? qft_parse_console_file(*text) : 0;
    inode_ = st.st_ino;
    size_ = st.st_size;
    mtime_ns_ = mtime_ns;
  }
  return addr_ == addr;
}

}  // namespace vr
