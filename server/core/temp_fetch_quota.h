// TempFetchQuota: what one machine may have the server fetch by naming a file
// (8092). Each sender has one fetch at a time, and at most kMaxFiles fetches
// and kMaxBytes bytes within any hour: what it used comes back evenly over the
// hour that follows (a file every kRefillMs / kMaxFiles, the bytes likewise).
// A machine that names a file now and then is never refused, however long the
// server runs; one that names files without end gets no more than that rate.
// The table of senders is bounded: when it is full, senders whose account is
// whole again are dropped, and a new sender is refused while none is.
//
// MakeRoom keeps what the fetched files hold on disk bounded too: each machine's
// files have a folder of their own, and the oldest go before a new one comes.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/base/clock.h"

namespace vr::server {

// The folder inside "Temp" that holds a folder per machine ("%08X" of its id)
// for the files it named.
inline constexpr const char* kMachineFilesFolder = "Machine Files";

class TempFetchQuota {
 public:
  static constexpr uint32_t kMaxFiles = 16;
  static constexpr uint64_t kMaxBytes = 64ull << 20;
  static constexpr uint64_t kRefillMs = 60ull * 60 * 1000;
  static constexpr size_t kMaxSenders = 1u << 20;  // more than any register holds

  enum class Refusal { kNone, kBusy, kUsedUp };

  // `clock` (its steady milliseconds) outlives the object.
  explicit TempFetchQuota(const Clock& clock, size_t max_senders = kMaxSenders)
      : clock_(clock), max_senders_(max_senders) {}
  TempFetchQuota(const TempFetchQuota&) = delete;
  TempFetchQuota& operator=(const TempFetchQuota&) = delete;

  // A fetch for `sender` begins: the largest file it may take (the bytes its
  // account holds now), or nothing when it has a fetch running or no file or
  // byte left (`why`, when given, says which).
  [[nodiscard]] std::optional<uint64_t> begin(uint32_t sender, Refusal* why = nullptr);
  // The fetch `begin` allowed ended, having written `bytes` (0 for a failed one).
  void end(uint32_t sender, uint64_t bytes);

  size_t senders() const;

 private:
  // Amounts are kept in units of 1 / kRefillMs: each millisecond gives back
  // kMaxFiles units of files and kMaxBytes units of bytes.
  struct Used {
    uint64_t files = 0;   // files x kRefillMs
    uint64_t bytes = 0;   // bytes x kRefillMs
    uint64_t at_ms = 0;   // when the amounts were last brought up to date
    bool running = false;
  };
  static void refill(Used& u, uint64_t now_ms);
  static bool whole(const Used& u) { return !u.running && u.files == 0 && u.bytes == 0; }
  void drop_whole_locked(uint64_t now_ms);

  const Clock& clock_;
  const size_t max_senders_;
  mutable std::mutex mu_;
  std::unordered_map<uint32_t, Used> used_;  // guarded by mu_
};

// Removes the oldest regular files of `folder` (by modification time, then
// name) until fewer than `max_files` remain and those left hold at most
// `max_bytes`, so that a new file fits. Files of other kinds stay. The number
// of files removed; a folder that cannot be read removes nothing.
int MakeRoom(const std::string& folder, uint32_t max_files, uint64_t max_bytes);

}  // namespace vr::server
