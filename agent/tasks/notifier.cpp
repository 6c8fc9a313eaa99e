// Notices to the person at the machine: a log line, a line in the notices file
// (one append of the whole line, so concurrent agents' lines never mix) and an
// optional program started without waiting.
#include "agent/tasks/notifier.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "agent/tasks/program_runner.h"
#include "common/base/clock.h"
#include "common/port/log_file.h"

namespace vr::agent::tasks {
namespace {

// A notice is flattened to one line, then goes to up to three outputs in turn: the log, the
// notices file and a started program. Each output is optional, and failure of one does not keep
// the next from being tried.
std::string one_line(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Tabs separate the fields of a notices line and a newline ends it, so neither may stay in the
    // text. A newline becomes a backslash and an n, which keeps the break readable.
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r' || c == '\t') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

const char* notice_kind_name(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::kWarning:
      return "warning";
    case NoticeKind::kInformation:
      return "information";
    case NoticeKind::kCritical:
      return "critical";
  }
  // Reached only for a value outside the enumerators.
  return "information";
}

// Both pointers are used by later show calls, so the objects must outlive the notifier; either may
// be null.
Notifier::Notifier(NotifierConfig config, LogFile* log, const Clock* clock)
    : config_(std::move(config)), log_(log), clock_(clock) {}

void Notifier::show(NoticeKind kind, const std::string& text) {
  const char* kind_name = notice_kind_name(kind);
  const std::string flat = one_line(text);
  if (log_ != nullptr) log_->log_stamped("VRAGENT: notice (%s): %s", kind_name, flat.c_str());
  if (!config_.notices_path.empty()) {
    const std::time_t now = clock_ != nullptr ? clock_->now() : std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's own tm, so this can run before the lock is taken.
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%d.%m.%Y, %H:%M:%S", &tm);
    const std::string line = std::string(stamp) + "\t" + kind_name + "\t" + flat + "\n";
    // Held from open to close, and released before the program is started.
    std::lock_guard lock(mu_);
    const int fd = ::open(config_.notices_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const ssize_t n = ::write(fd, line.data(), line.size());
      (void)n;
      ::close(fd);
    }
  }
  if (!config_.command.empty()) {
    // The program gets the original text, line breaks included, not the flattened one.
    if (start_program({config_.command, kind_name, text}) != 0 && log_ != nullptr) {
      log_->log_stamped("VRAGENT: notice program [%s] could not be started", config_.command.c_str());
    }
  }
}

}  // namespace vr::agent::tasks
