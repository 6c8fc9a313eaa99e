// Who the server installed on this machine knows, for its file service.
//
// The addresses of the machines that the server installed on this machine has
// registered, for its file service: their transfers get slots that strangers
// can never take.
//
// The list is the server's machines.dat, read again only when the file changed
// (its size, time or inode) and looked at no more than once per `recheck`, so a
// transfer request costs a hash look-up, not work that grows with the machines.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_set>

namespace vr {

class QftRegisteredPeers {
 public:
  using Clock = std::chrono::steady_clock;
  // The largest machines.dat read: room for well over a hundred thousand
  // machines; a larger file leaves the last list in place.
  static constexpr uint64_t kMaxFileSize = 64ull << 20;

  explicit QftRegisteredPeers(std::string machines_file,
                              Clock::duration recheck = std::chrono::seconds(1));

  // Whether `addr` is the address of a registered machine. Thread-safe.
  bool contains(uint32_t addr, Clock::time_point now = Clock::now());

 private:
  void refresh_locked(Clock::time_point now);

  const std::string file_;
  const Clock::duration recheck_;
  std::mutex mu_;
  // Guarded by mu_:
  std::unordered_set<uint32_t> addrs_;
  Clock::time_point next_check_{};
  bool checked_ = false;
  ino_t inode_ = 0;
  off_t size_ = -1;
  int64_t mtime_ns_ = -1;
};

// The logged-in console's address, from the console file the server installed
// on this machine rewrites at every login and sign-off
// (qft_served_files.h). The file's status is looked at on every question, so
// a console is served from its first request after its login and no longer
// after its sign-off; it is read again only when it changed.
class QftConsolePeer {
 public:
  explicit QftConsolePeer(std::string console_file);

  // Whether `addr` is the logged-in console's address. Thread-safe.
  bool is_console(uint32_t addr);

 private:
  const std::string file_;
  std::mutex mu_;
  // Guarded by mu_:
  uint32_t addr_ = 0;
  ino_t inode_ = 0;
  off_t size_ = -1;
  int64_t mtime_ns_ = -1;
};

}  // namespace vr
