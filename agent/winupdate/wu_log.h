// The update client's text log: its last check for updates.
//
// The log is plain text (ANSI) or UTF-16 little-endian when it begins with the
// bytes 0xFF 0xFE. Lines end at LF; a CR before it is not part of the line. The
// last check is the last line that holds "Downloaded iuident.cab"; its first two
// fields are the date and the time:
//   2026-12-01 08:15:02:123   988  1f4  Setup  * Downloaded iuident.cab ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vr::agent::winupdate {

inline constexpr const char* kLastCheckMarker = "Downloaded iuident.cab";
inline constexpr size_t kLogBlock = 1024;

// The last line of the log that holds the marker (UTF-16 lines are given as
// UTF-8), read backwards from the end in blocks of 1024 bytes; none when the log
// cannot be opened, holds no such line, or is UTF-16 of an odd length. The log
// is only read.
std::optional<std::string> FindLastCheckLine(const std::string& log_path);

struct WuLogLine {
  int32_t hour = 0, minute = 0, second = 0;
  int32_t day = 0, month = 0, year = 0;

  // Reads the date ("%d%c%d%c%d": year, month, day) and the time (hour, minute,
  // second) from the first two of at least six blank-separated parts.
  [[nodiscard]] static bool Parse(const std::string& line, WuLogLine* out);
};

}  // namespace vr::agent::winupdate
