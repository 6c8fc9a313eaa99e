// Alert file names, the alert counter and new alert files (see alert_files.h).
#include "common/proto/alert_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <strings.h>

#include "common/base/file_util.h"

namespace vr::proto {
namespace {

// Hands out alert numbers from a locked counter file and turns each into a file that appears under
// its final name only when complete. publish_alert_file takes a number, asks the caller for the
// text, writes and syncs a temporary file, then links it to the final name. A number is used up
// once taken, even if publishing then fails, so gaps in the sequence are normal. The temporary
// files of interrupted runs are recognised by name and removed separately. This constant bounds
// how many numbers one call tries before it gives up.
constexpr int kPublishTries = 4096;

std::string count_path(const std::string& folder) { return path_join(folder, kAlertCountFile); }

// Lowest byte first: the bytes 2A 01 00 00 give 0x12A, which is 298 and names the file
// 0000012A.alert.
uint32_t decode_count(const uint8_t* b) {
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

// Writes the whole text to a new file (never an existing one); false on failure
// (nothing left behind).
bool write_new_file(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write_fd_all(fd, content.data(), content.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) ::unlink(path.c_str());
  return ok;
}

}  // namespace

std::string alert_file_name(uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof(name), "%.8X.alert", number);
  return name;
}

bool is_alert_file_name(std::string_view name) {
  // The length test comes first, so substr(8) cannot throw and the loop below stays inside the
  // name.
  if (name.size() != 8 + kAlertSuffix.size() || name.substr(8) != kAlertSuffix) return false;
  for (size_t i = 0; i < 8; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool take_alert_number(const std::string& folder, uint32_t* number) {
  const std::string path = count_path(folder);
  // Opened without O_TRUNC, because truncation would wipe the count before the lock is held.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = false;
  if (::flock(fd, LOCK_EX) == 0) {
    uint8_t b[4] = {};
    uint32_t next = 0;
    // A new (empty) or damaged counter starts again at 0.
    if (::pread(fd, b, 4, 0) == 4) next = decode_count(b) + 1;
    const uint8_t out[4] = {static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8),
                            static_cast<uint8_t>(next >> 16), static_cast<uint8_t>(next >> 24)};
    // The truncation cuts a longer file back to its four bytes. *number is set only when both
    // steps succeed.
    ok = ::pwrite(fd, out, 4, 0) == 4 && ::ftruncate(fd, 4) == 0;
    if (ok) *number = next;
    (void)::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return ok;
}

uint32_t peek_alert_number(const std::string& folder) {
  const auto data = read_file(count_path(folder), 64);
  // A result of 0 can mean no counter, a short one, or that number 0 was the last one taken.
  if (!data || data->size() < 4) return 0;
  return decode_count(data->data());
}

int remove_unfinished_alert_files(const std::string& folder) {
  constexpr std::string_view kTmp = ".tmp";
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= kTmp.size() || name.compare(name.size() - kTmp.size(), kTmp.size(), kTmp) != 0) continue;
    if (!is_alert_file_name(std::string_view(name).substr(0, name.size() - kTmp.size()))) continue;
    std::error_code type_ec;
    // is_regular_file follows links, so the separate symlink test is what keeps links from being
    // removed.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::optional<uint32_t> parse_alert_level(std::string_view text) {
  // Ten digits at most keep the sum far within 64 bits; the range test then refuses values such as
  // 4294967296, which has ten digits but does not fit in 32 bits.
  if (!text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string_view::npos) {
    uint64_t v = 0;
    for (char c : text) v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(v);
  }
  static constexpr std::pair<std::string_view, uint32_t> kWords[] = {
      {"information", 1}, {"warning", 2}, {"critical", 3}};
  for (const auto& [word, level] : kWords) {
    // The sizes are compared first because the view need not be terminated, and so that a mere
    // prefix such as "warn" does not match.
    if (text.size() == word.size() && ::strncasecmp(text.data(), word.data(), word.size()) == 0) return level;
  }
  return std::nullopt;
}

std::optional<uint32_t> publish_alert_file(
    const std::string& folder, const std::function<std::optional<std::string>(uint32_t)>& content_for) {
  for (int i = 0; i < kPublishTries; ++i) {
    uint32_t n = 0;
    if (!take_alert_number(folder, &n)) return std::nullopt;
    const std::string target = path_join(folder, alert_file_name(n));
    const std::string tmp = target + ".tmp";
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as a taken name.
    // Testing here avoids asking for content that could not be published.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) continue;
    // May be called more than once per publish, with a new number each time, when the temporary or
    // final name turns out to be taken later on.
    const auto content = content_for(n);
    if (!content) return std::nullopt;
    if (!write_new_file(tmp, *content)) {
      if (errno == EEXIST) continue;  // a writer of an older run left it: next number
      return std::nullopt;
    }
    // link() never replaces: a file already under that name keeps it.
    const int rc = ::link(tmp.c_str(), target.c_str());
    // Saved at once, because the unlink that follows may change errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    if (rc == 0) return n;
    if (err != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vr::proto
