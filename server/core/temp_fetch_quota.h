// TempFetchQuota: what one machine may have the server fetch into its "Temp"
// folder by naming a file (8092). Each sender has one fetch at a time, at most
// kMaxFiles fetches and kMaxBytes bytes in all while the server runs, so no
// machine can fill the folder however often it asks. The table is bounded: a
// new sender is refused when it is full.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace vr::server {

class TempFetchQuota {
 public:
  static constexpr uint32_t kMaxFiles = 16;
  static constexpr uint64_t kMaxBytes = 64ull << 20;
  static constexpr size_t kMaxSenders = 1u << 20;  // more than any register holds

  enum class Refusal { kNone, kBusy, kUsedUp };

  TempFetchQuota() = default;
  TempFetchQuota(const TempFetchQuota&) = delete;
  TempFetchQuota& operator=(const TempFetchQuota&) = delete;

  // A fetch for `sender` begins: the largest file it may take (the bytes it
  // has left), or nothing when it has a fetch running or its quota is used up
  // (`why`, when given, says which).
  [[nodiscard]] std::optional<uint64_t> begin(uint32_t sender, Refusal* why = nullptr);
  // The fetch `begin` allowed ended, having written `bytes` (0 for a failed one).
  void end(uint32_t sender, uint64_t bytes);

 private:
  struct Used {
    uint32_t files = 0;
    uint64_t bytes = 0;
    bool running = false;
  };
  std::mutex mu_;
  std::unordered_map<uint32_t, Used> used_;  // guarded by mu_
};

}  // namespace vr::server
