// Reading the update client's log backwards for its last check.
#include "agent/winupdate/wu_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <vector>

namespace vr::agent::winupdate {
namespace {

// UTF-16 LE bytes as UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(const std::string& in) {
  std::string out;
  // Takes two bytes at a time; a single byte left at the end is ignored.
  for (size_t i = 0; i + 1 < in.size(); i += 2) {
    uint32_t c = static_cast<uint8_t>(in[i]) | (static_cast<uint32_t>(static_cast<uint8_t>(in[i + 1])) << 8);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < in.size()) {
      const uint32_t low = static_cast<uint8_t>(in[i + 2]) | (static_cast<uint32_t>(static_cast<uint8_t>(in[i + 3])) << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half gives ten bits: 0xD83D and 0xDE00 make 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // extra step of i skips the low half just used.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        // Only the high half is replaced; the unit after it is decoded by itself in the next
        // round.
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c == 0) continue;
    // The ranges choose one to four UTF-8 bytes: 0xE9, for example, becomes 0xC3 0xA9.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Walks the file from its end in blocks and tests lines from last to first, so the first hit is
// the last matching line. pos_ is the offset where the part already read begins, and carry_ holds
// the start of that part up to its first LF, whose line may begin in an earlier block.
class BackwardLines {
 public:
  BackwardLines(int fd, uint64_t size, bool utf16) : fd_(fd), pos_(size), unit_(utf16 ? 2 : 1) {}

  // Scans for the last line holding the marker.
  std::optional<std::string> find() {
    std::vector<char> block(kLogBlock);
    while (pos_ > 0) {
      // Only the block at the start of the file can be short. With an even size, UTF-16 blocks
      // therefore begin on a character boundary.
      const size_t n = static_cast<size_t>(pos_ < kLogBlock ? pos_ : kLogBlock);
      pos_ -= n;
      if (::pread(fd_, block.data(), n, static_cast<off_t>(pos_)) != static_cast<ssize_t>(n)) return std::nullopt;
      // The partial line carried from the later blocks follows this block.
      std::string data(block.data(), n);
      data += carry_;
      size_t end = data.size();
      // Starts at the last whole character, so data[i + 1] stays in range for UTF-16. In
      // "ab\ncd\n" the LF at 5 gives an empty line, then the LF at 2 gives "cd".
      for (size_t i = end - unit_ + 1; i-- > 0;) {
        if (i % unit_ != 0 || data[i] != '\n' || (unit_ == 2 && data[i + 1] != '\0')) continue;
        if (auto hit = check(data.substr(i + unit_, end - i - unit_))) return hit;
        end = i;
      }
      carry_ = data.substr(0, end);
    }
    // What remains is the file's first line, which has no LF before it; only there can the byte
    // order mark stand.
    return check(carry_, true);
  }

 private:
  std::optional<std::string> check(std::string line, bool first = false) const {
    // In UTF-16 the high byte must be zero too, or a character such as U+010D would be taken for a
    // CR.
    if (line.size() >= unit_ && line[line.size() - unit_] == '\r' && (unit_ == 1 || line.back() == '\0')) {
      line.resize(line.size() - unit_);
    }
    if (unit_ == 2) {
      if (first && line.size() >= 2 && static_cast<uint8_t>(line[0]) == 0xFF && static_cast<uint8_t>(line[1]) == 0xFE) {
        line.erase(0, 2);
      }
      // Converted before the search because the marker is a plain byte string.
      line = utf16_to_utf8(line);
    }
    if (line.find(kLastCheckMarker) == std::string::npos) return std::nullopt;
    return line;
  }

  int fd_;
  uint64_t pos_;
  size_t unit_;
  std::string carry_;
};

// "%d%c%d%c%d" over one field.
bool three_numbers(const std::string& field, int32_t* a, int32_t* b, int32_t* c) {
  const char* p = field.c_str();
  int32_t* outs[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) {
    char* end = nullptr;
    // Base 10 keeps "08" from being read as octal. Of "08:15:02:123" the numbers 8, 15 and 2 are
    // taken and ":123" is ignored.
    const long v = std::strtol(p, &end, 10);
    if (end == p) return false;
    *outs[k] = static_cast<int32_t>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
    p = end;
    if (k < 2) {
      // Exactly one character, whatever it is, is skipped between numbers.
      if (*p == '\0') return false;
      ++p;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> FindLastCheckLine(const std::string& log_path) {
  const int fd = ::open(log_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> found;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    unsigned char bom[2] = {0, 0};
    // A file shorter than two bytes fails this test and is read as plain text.
    const bool utf16 = ::pread(fd, bom, 2, 0) == 2 && bom[0] == 0xFF && bom[1] == 0xFE;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // A UTF-16 log of odd length is damaged: its characters cannot be told apart.
    if (!utf16 || size % 2 == 0) found = BackwardLines(fd, size, utf16).find();
  }
  ::close(fd);
  return found;
}

bool WuLogLine::Parse(const std::string& line, WuLogLine* out) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (fields.size() < 5) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) return false;
    const size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    fields.push_back(line.substr(start, i - start));
  }
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  if (i >= line.size()) return false;   // the rest of the line is the sixth part
  // Filled locally, so *out stays unchanged when either field fails.
  WuLogLine r;
  if (!three_numbers(fields[0], &r.year, &r.month, &r.day)) return false;
  if (!three_numbers(fields[1], &r.hour, &r.minute, &r.second)) return false;
  *out = r;
  return true;
}

}  // namespace vr::agent::winupdate
