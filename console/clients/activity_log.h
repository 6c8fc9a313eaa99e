// The Activity Log page's rules, apart from its window: the console's log
// file (kvtgui.log, one time-stamped line per change the administrator made)
// read into rows, moved aside when it grew too large, and cleared.
//
// Rotation: a file of more than 204,800 bytes is moved, when the page loads
// it, to "<base> (DD-MM-YY).log", or "<base> (DD-MM-YY).partNN.log" (NN 02 to
// 99) when that name is taken, where <base> is the log's path without the
// last ".log" of its own name (a ".log" in a folder's name stays). The move
// never replaces a file; when all 99 names are taken the file stays and is
// read in full.
//
// Rows: each line of the file (a long line in pieces of at most 519
// characters), cut at its first line end; lines of 2 characters or fewer are
// skipped. Without a file the page shows one row: where the file was moved
// (582), or "log file is empty..." (585).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <QString>

namespace vr::console {

// Larger than this the log is moved aside.
inline constexpr uint32_t kActivityLogMaxSize = 204800;
// The most characters of one row.
inline constexpr size_t kActivityLogLineMax = 519;
// The rotation names tried.
inline constexpr int kActivityLogNames = 99;

// The name rotation n (1..99) moves the log at `log_path` to on `date` (local
// date); empty outside 1..99.
[[nodiscard]] std::string ActivityLogRotationName(const std::string& log_path, const std::tm& date, int n);

// Moves the log aside when it is larger than kActivityLogMaxSize: the target
// it was moved to, or empty when it stayed (small enough, cannot be sized,
// or every name taken).
[[nodiscard]] std::string RotateActivityLog(const std::string& log_path, const std::tm& date);

// What the page shows: the rows of the file, in file order.
struct ActivityLogRows {
  std::vector<QString> rows;
  bool from_file = false;  // rows are lines of the file (not the one row that says why there are none)
  std::string moved_to;    // where the rotation moved the file (empty: not moved)
};

// Rotates (as above) and reads the log.
[[nodiscard]] ActivityLogRows LoadActivityLogRows(const std::string& log_path, const std::tm& date);

// Deletes the log file; true when it is gone (or was not there).
[[nodiscard]] bool ClearActivityLog(const std::string& log_path);

}  // namespace vr::console
