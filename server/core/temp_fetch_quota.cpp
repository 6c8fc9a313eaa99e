// What each machine may have fetched into "Temp" (see temp_fetch_quota.h).
#include "server/core/temp_fetch_quota.h"

#include <algorithm>

namespace vr::server {

std::optional<uint64_t> TempFetchQuota::begin(uint32_t sender, Refusal* why) {
  std::lock_guard lock(mu_);
  Refusal refusal = Refusal::kNone;
  auto it = used_.find(sender);
  if (it == used_.end()) {
    if (used_.size() >= kMaxSenders) {
      refusal = Refusal::kUsedUp;
    } else {
      it = used_.emplace(sender, Used{}).first;
    }
  }
  if (it != used_.end()) {
    const Used& u = it->second;
    if (u.running) {
      refusal = Refusal::kBusy;
    } else if (u.files >= kMaxFiles || u.bytes >= kMaxBytes) {
      refusal = Refusal::kUsedUp;
    }
  }
  if (why) *why = refusal;
  if (refusal != Refusal::kNone) return std::nullopt;
  it->second.running = true;
  ++it->second.files;
  return kMaxBytes - it->second.bytes;
}

void TempFetchQuota::end(uint32_t sender, uint64_t bytes) {
  std::lock_guard lock(mu_);
  const auto it = used_.find(sender);
  if (it == used_.end()) return;
  it->second.running = false;
  it->second.bytes = std::min(kMaxBytes, it->second.bytes + bytes);
}

}  // namespace vr::server
