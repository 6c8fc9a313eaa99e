// What each machine may have fetched by naming a file (see temp_fetch_quota.h).
#include "server/core/temp_fetch_quota.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <vector>

namespace vr::server {

namespace fs = std::filesystem;

// Amounts are in units of 1 / kRefillMs, so giving back needs no division and loses no fractions.
// One file is 3,600,000 units and goes at 16 a millisecond, so it is back after 225,000 ms.
// Capping the elapsed time at an hour, which already empties a full account, keeps the products
// from overflowing.
void TempFetchQuota::refill(Used& u, uint64_t now_ms) {
  if (now_ms <= u.at_ms) return;
  const uint64_t elapsed = std::min(now_ms - u.at_ms, kRefillMs);
  u.files -= std::min(u.files, elapsed * kMaxFiles);
  u.bytes -= std::min(u.bytes, elapsed * kMaxBytes);
  u.at_ms = now_ms;
}

// The caller holds mu_. Dropping a whole account forgets nothing, since a new one starts from the
// same zeros; a running one stays, so that end() still finds it.
void TempFetchQuota::drop_whole_locked(uint64_t now_ms) {
  for (auto it = used_.begin(); it != used_.end();) {
    refill(it->second, now_ms);
    it = whole(it->second) ? used_.erase(it) : std::next(it);
  }
}

std::optional<uint64_t> TempFetchQuota::begin(uint32_t sender, Refusal* why) {
  const uint64_t now = clock_.steady_ms();
  std::lock_guard lock(mu_);
  Refusal refusal = Refusal::kNone;
  auto it = used_.find(sender);
  if (it == used_.end()) {
    // The sweep walks the entire table, so it is made only when a new sender meets a full one.
    if (used_.size() >= max_senders_) drop_whole_locked(now);
    if (used_.size() >= max_senders_) {
      refusal = Refusal::kUsedUp;
    } else {
      it = used_.emplace(sender, Used{0, 0, now, false}).first;
    }
  }
  uint64_t bytes_left = 0;
  if (it != used_.end()) {
    Used& u = it->second;
    refill(u, now);
    // Whole bytes only: a part of a byte given back is not yet a byte.
    bytes_left = kMaxBytes - (u.bytes + kRefillMs - 1) / kRefillMs;
    // Busy is tested before the amounts, so a sender with a running fetch gets kBusy even when its
    // account is used up as well.
    if (u.running) {
      refusal = Refusal::kBusy;
    } else if (u.files + kRefillMs > kMaxFiles * kRefillMs || bytes_left == 0) {
      refusal = Refusal::kUsedUp;
    }
  }
  if (why) *why = refusal;
  if (refusal != Refusal::kNone) return std::nullopt;
  // The file is charged now, so a failed fetch costs one too; the bytes are charged in end(), when
  // their number is known. No refusal means that `it` points to an entry.
  it->second.running = true;
  it->second.files += kRefillMs;
  return bytes_left;
}

void TempFetchQuota::end(uint32_t sender, uint64_t bytes) {
  const uint64_t now = clock_.steady_ms();
  std::lock_guard lock(mu_);
  const auto it = used_.find(sender);
  if (it == used_.end()) return;
  Used& u = it->second;
  // Time is credited before the new bytes are added; the other way round, they would be partly
  // given back for time that passed before they were charged.
  refill(u, now);
  u.running = false;
  // The inner limit keeps the product from overflowing, the outer one keeps the subtraction for
  // bytes_left in begin() from going below zero.
  u.bytes = std::min(kMaxBytes * kRefillMs, u.bytes + std::min(bytes, kMaxBytes) * kRefillMs);
}

size_t TempFetchQuota::senders() const {
  std::lock_guard lock(mu_);
  return used_.size();
}

int MakeRoom(const std::string& folder, uint32_t max_files, uint64_t max_bytes) {
  struct File {
    fs::file_time_type time;
    std::string name;
    uint64_t size;
  };
  std::vector<File> files;
  uint64_t held = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    // is_regular_file follows links, so links are excluded by a test of their own.
    if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
    const uint64_t size = it->file_size(e);
    const auto time = it->last_write_time(e);
    if (e) continue;
    files.push_back(File{time, it->path().filename().string(), size});
    held += size;
  }
  std::sort(files.begin(), files.end(),
            [](const File& a, const File& b) { return std::tie(a.time, a.name) < std::tie(b.time, b.name); });
  int removed = 0;
  size_t left = files.size();
  for (const File& f : files) {
    // The count must fall below max_files to leave a place for the new file: with a limit of 4,
    // five small files shrink to three. The bytes only have to be within their limit.
    if (left < max_files && held <= max_bytes) break;
    std::error_code e;
    if (fs::remove(fs::path(folder) / f.name, e)) {
      held -= f.size;
      ++removed;
    }
    --left;
  }
  return removed;
}

}  // namespace vr::server
