// The report files that travel between the console and the server:
//
// report.maker (the console's report request; 1361 + 4n bytes, little-endian):
//     0 u8 mode (nonzero: every result, strict checks; 0: newest result of each
//       machine)                       1 u32 start hours, minutes, seconds
//    13 u32 start month, day, year     25 u32 end hours, minutes, seconds
//    37 u32 end month, day, year       49 3 x u32 not used by the server
//    61 char[520] report file name (relative to the report folder)
//   581 char[520] task template name  1101 char[256] description
//  1357 u32 count n of selected machines (0 = all)   1361 n x u32 machine ids
//
// Report folder list (".rfl", written by the server): char[4096] the server's
// report folder, one separator byte, then entries up to the end of the file:
// u32 L, one kind byte ('+' folder, '-' report file), L - 1 bytes of the name
// with its terminating NUL.
//
// Report name lists (repdel.tmp, repmov.tmp): records {u32 L, L bytes: a path
// relative to the report folder, NUL-terminated} up to the end of the file;
// repmov.tmp's first record is the destination folder ("default" = the report
// folder itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vr::proto {

struct ReportClock {
  uint32_t hours = 0, minutes = 0, seconds = 0;
  bool operator==(const ReportClock&) const = default;
};
struct ReportDay {
  uint32_t month = 0, day = 0, year = 0;
  bool operator==(const ReportDay&) const = default;
};

struct ReportJob {
  static constexpr size_t kHeadSize = 1361;  // without the machine ids
  static constexpr size_t kNameSize = 520;
  static constexpr size_t kDescriptionSize = 256;

  uint8_t mode = 0;
  ReportClock start_time;
  ReportDay start_date;
  ReportClock end_time;
  ReportDay end_date;
  uint32_t unused[3] = {};
  std::string report_name;
  std::string template_name;
  std::string description;
  std::vector<uint32_t> machines;  // empty: every machine

  bool operator==(const ReportJob&) const = default;
};

std::vector<uint8_t> encode_report_job(const ReportJob& job);

// What is wrong with a report job before it is written, in words ("" when
// nothing): the mode is 0 (the newest result of each machine) or 1 (every
// result); both ends of the period have hours 0-23, minutes and seconds 0-59,
// a month 1-12, a day 1-31 and a four-digit year; the task template is a plain
// base name (no folder, no control byte) that fits its field; the report name
// is 1 to 64 letters, digits or '_' followed by ".rep"; the description fits its
// field.
std::string check_report_job(const ReportJob& job);

enum class ReportJobDecode {
  kOk,
  kShort,     // fewer bytes than the fixed part
  kBadCount,  // the machine count does not match the bytes that follow
};
// Reads the fields in order. The machine count is checked against the bytes of
// the data before the id array is allocated, so a huge count costs nothing.
[[nodiscard]] ReportJobDecode decode_report_job(std::span<const uint8_t> data, ReportJob* out);

// ---- report folder list (.rfl) ----
struct ReportFolderEntry {
  char kind = '-';  // '+' folder, '-' report file
  std::string name;
  bool operator==(const ReportFolderEntry&) const = default;
};
struct ReportFolderList {
  static constexpr size_t kHeaderSize = 4096;
  static constexpr size_t kMaxNameBytes = 520;  // the name with its NUL
  static constexpr char kFolder = '+';
  static constexpr char kReport = '-';

  std::string folder;    // the server's report folder
  char separator = '/';  // the server's path separator
  std::vector<ReportFolderEntry> entries;
};
std::vector<uint8_t> encode_report_folder_list(const ReportFolderList& list);
// False when the header is cut short or an entry is damaged (the whole entries
// before it are kept in `out`).
[[nodiscard]] bool decode_report_folder_list(std::span<const uint8_t> data, ReportFolderList* out);

// ---- repdel.tmp / repmov.tmp ----
std::vector<uint8_t> encode_report_name_list(const std::vector<std::string>& names);
// False when a record is cut short, has no NUL inside it, or is longer than a
// report path may be; the whole records before it are kept in `out`.
[[nodiscard]] bool decode_report_name_list(std::span<const uint8_t> data, std::vector<std::string>* out);

}  // namespace vr::proto
