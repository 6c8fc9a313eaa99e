// The Activity Log page's rules (see activity_log.h).
#include "console/clients/activity_log.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/port/files.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

namespace {

// The path without the last ".log" of its own name.
std::string rotation_base(const std::string& log_path) {
  // A ".log" in a directory name does not count: "/a.log/activity" comes back whole, while
  // "/logs/activity.log" gives "/logs/activity".
  const size_t name = log_path.rfind('/');
  const size_t from = name == std::string::npos ? 0 : name + 1;
  const size_t dot = log_path.rfind(".log");
  if (dot == std::string::npos || dot < from) return log_path;
  return log_path.substr(0, dot);
}

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string ActivityLogRotationName(const std::string& log_path, const std::tm& date, int n) {
  // For "/logs/activity.log" on 5 March 2024, n = 1 gives "/logs/activity (05-03-24).log" and n =
  // 2 "/logs/activity (05-03-24).part02.log". A number out of range gives an empty name.
  if (n < 1 || n > kActivityLogNames) return {};
  char day[128];
  if (std::strftime(day, sizeof day, "%d-%m-%y", &date) == 0) return {};
  const std::string base = rotation_base(log_path);
  if (n == 1) return base + " (" + day + ").log";
  char part[16];
  std::snprintf(part, sizeof part, ".part%02d.log", n);
  return base + " (" + day + ")" + part;
}

std::string RotateActivityLog(const std::string& log_path, const std::tm& date) {
  uint32_t size = 0;
  // A file of exactly the maximum size stays; so does one whose size cannot be read.
  if (q_fs_file_size(log_path.c_str(), &size) != 1 || size <= kActivityLogMaxSize) return {};
  for (int n = 1; n <= kActivityLogNames; ++n) {
    // The first name for which the move succeeds is used. Empty means that nothing was moved.
    const std::string target = ActivityLogRotationName(log_path, date, n);
    if (!target.empty() && q_fs_move(log_path.c_str(), target.c_str()) == 1) return target;
  }
  return {};
}

ActivityLogRows LoadActivityLogRows(const std::string& log_path, const std::tm& date) {
  ActivityLogRows out;
  // Rotation comes before opening, so after a move the old path normally has no file and the row
  // names the new one.
  out.moved_to = RotateActivityLog(log_path, date);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(log_path.c_str(), "rb"));
  if (!file) {
    const std::string row = out.moved_to.empty() ? LoadResCString(kTextLogFileEmpty)
                                                 : LoadResCString(kTextLogFileExceededMaximumSize) + out.moved_to + "]";
    out.rows.push_back(QString::fromStdString(row));
    return out;
  }
  out.from_file = true;
  char line[kActivityLogLineMax + 1];
  // A line longer than the buffer continues in a further row.
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    std::string text(line);
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    // Counted without the line end: "ab" is skipped, "abc" is kept.
    if (text.size() <= 2) continue;
    out.rows.push_back(QString::fromStdString(text) + QLatin1Char(' '));
  }
  return out;
}

bool ClearActivityLog(const std::string& log_path) {
  std::error_code ec;
  std::filesystem::remove(log_path, ec);
  // A file that does not exist sets no error, so clearing twice succeeds.
  return !ec;
}

}  // namespace vr::console
