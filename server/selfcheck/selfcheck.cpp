// Self-check of the running-task files (see selfcheck.h).
#include "server/selfcheck/selfcheck.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/port/qsdk.h"

namespace vr::selfcheck {
namespace {

// Records a CRC of each checked file in one small record, then at start-up compares the files with
// it and sets the mismatching ones aside. WriteSelfCheck and SelfCheckDataFiles both walk
// kCheckedFiles in array order and feed the same chain, begun by combine_start, so any change to
// the order or the chain must be made in both. The flags passed from the check to KeepDamagedFiles
// are indexed like kCheckedFiles. Nothing is kept in memory between calls; the record on disk is
// the only link.
constexpr size_t kBlockSize = 16384;
constexpr size_t kRecordSize = 8 + 4 * kCheckedFileCount;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

uint32_t combine_start() {
  // The running combination begins with the version and the 0 that stands in
  // the combined field while the record is built.
  return q_crc32_word(q_crc32_word(0, kSelfCheckVersion), 0);
}

}  // namespace

bool FileCrc32(const std::string& path, uint32_t& crc) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  std::vector<uint8_t> block(kBlockSize);
  uint32_t c = 0;
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), f.get());
    if (n > 0) c = q_crc32(c, block.data(), static_cast<uint32_t>(n));
    // A short block means end of file or a read error, and only ferror tells them apart. A
    // 40000-byte file ends on a third block of 7232 bytes; one of exactly 32768 bytes needs a
    // third read that returns 0.
    if (n < block.size()) {
      if (std::ferror(f.get())) return false;
      break;
    }
  }
  crc = c;
  return true;
}

int WriteSelfCheck(const std::string& server_dir) {
  ByteWriter w(kRecordSize);
  w.u32(kSelfCheckVersion);
  w.u32(0);  // combined checksum, filled in below
  uint32_t combined = combine_start();
  for (const char* name : kCheckedFiles) {
    uint32_t crc = 0;
    if (!FileCrc32(path_join(server_dir, name), crc)) crc = 0;
    w.u32(crc);
    combined = q_crc32_word(combined, crc);
  }
  std::vector<uint8_t> bytes = w.take();
  ByteWriter c;
  c.u32(combined);
  // Bytes 4 to 7 hold the placeholder 0, replaced only now because the combined value depends on
  // every CRC.
  std::copy(c.data().begin(), c.data().end(), bytes.begin() + 4);
  const std::string path = path_join(server_dir, kSelfCheckFileName);
  if (write_file_atomic(path, bytes)) return 1;
  // A stale record would make the next start set good files aside.
  std::remove(path.c_str());
  return 0;
}

SelfCheckFlags SelfCheckDataFiles(const std::string& server_dir) {
  SelfCheckFlags flags{};
  const auto data = read_file(path_join(server_dir, kSelfCheckFileName), 4096);
  if (!data) {
    flags.fill(true);
    return flags;
  }
  ByteReader r(*data);
  const uint32_t version = r.u32();
  if (!r.ok() || version != kSelfCheckVersion) {
    flags.fill(true);
    return flags;
  }
  const uint32_t stored_combined = r.u32();
  if (!r.ok()) return flags;  // cut short inside the record: all damaged
  uint32_t combined = combine_start();
  for (size_t i = 0; i < kCheckedFileCount; ++i) {
    const uint32_t stored = r.u32();
    if (!r.ok()) {
      flags.fill(false);
      return flags;
    }
    // Chains the stored CRC, not the fresh one, so a changed data file clears only its own flag
    // while a changed record breaks the chain and clears all of them.
    combined = q_crc32_word(combined, stored);
    uint32_t crc = 0;
    flags[i] = FileCrc32(path_join(server_dir, kCheckedFiles[i]), crc) && crc == stored;
  }
  if (combined != stored_combined) flags.fill(false);
  return flags;
}

int KeepDamagedFiles(const std::string& server_dir, const SelfCheckFlags& flags) {
  int kept = 0;
  for (size_t i = 0; i < kCheckedFileCount; ++i) {
    if (flags[i]) continue;
    const std::string path = path_join(server_dir, kCheckedFiles[i]);
    const std::string saved = path_join(server_dir, std::string(kSavedPrefix) + kCheckedFiles[i]);
    std::error_code ec;
    // rename would replace an existing saved copy, so when the older one cannot be moved away the
    // damaged file stays where it is.
    if (std::filesystem::exists(saved, ec) && set_file_aside(saved, "older").empty()) continue;
    if (std::filesystem::exists(path, ec)) {
      std::filesystem::rename(path, saved, ec);
      if (ec) continue;
    }
    if (!write_file_atomic(path, std::string_view{})) continue;
    ++kept;
  }
  return kept;
}

SelfCheckFlags RunSelfCheck(const std::string& server_dir) {
  const SelfCheckFlags flags = SelfCheckDataFiles(server_dir);
  (void)KeepDamagedFiles(server_dir, flags);
  return flags;
}

}  // namespace vr::selfcheck
