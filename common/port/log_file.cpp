// The log writer: format into a bounded buffer, add the line end, and append
// the whole line with a single write() on an O_APPEND descriptor opened for
// that line. The kernel appends each write() as a unit, so concurrent writers
// (threads or processes) never split or mix lines; no lock is needed for that.
#include "common/port/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/base/peer_text.h"
#include "common/port/text_util.h"

namespace vr {
namespace {

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Length of `text` cut to at most `limit` bytes without splitting a UTF-8 sequence.
size_t cut_utf8(const char* text, size_t length, size_t limit) {
  if (length <= limit) return length;
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

LogFile::LogFile(std::string path, bool echo) : path_(std::move(path)), echo_(echo) {}

void LogFile::set_path(std::string path) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
}

std::string LogFile::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void LogFile::set_echo(bool echo) {
  std::lock_guard lock(mutex_);
  echo_ = echo;
}

void LogFile::set_time_source(std::function<std::time_t()> now) {
  std::lock_guard lock(mutex_);
  now_ = std::move(now);
}

std::string LogFile::format_text(const char* format, va_list args) {
  if (format == nullptr) return {};
  auto buffer = std::make_unique<char[]>(kBufferSize);
  const int n = std::vsnprintf(buffer.get(), kBufferSize, format, args);
  if (n < 0) return {};
  // Room for the text, a line end and the terminator.
  size_t length = static_cast<size_t>(n) < kBufferSize ? static_cast<size_t>(n) : kBufferSize - 1;
  if (length > 0 && buffer[length - 1] == '\n') --length;
  // One entry is one line: a line end or escape inside it (from a peer's name
  // or path) is written as "\xNN", so no text can forge a line of its own.
  std::string text = escape_control_bytes(std::string_view(buffer.get(), length));
  text.resize(cut_utf8(text.data(), text.size(), kBufferSize - 2));
  text.push_back('\n');
  return text;
}

std::string LogFile::stamp() const {
  std::time_t now;
  {
    std::lock_guard lock(mutex_);
    now = now_ ? now_() : std::time(nullptr);
  }
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  const size_t n = std::strftime(text, sizeof text, "%d.%m.%Y, %H:%M:%S : ", &local);
  return std::string(text, n);
}

std::string LogFile::make_line(bool stamped, const char* format, va_list args) const {
  std::string text = format_text(format, args);
  if (text.empty()) return text;
  return stamped ? stamp() + text : text;
}

void LogFile::vlog(bool stamped, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const std::string text = format_text(format, copy);
  va_end(copy);
  if (text.empty()) return;
  std::string path;
  bool echo;
  {
    std::lock_guard lock(mutex_);
    path = path_;
    echo = echo_;
  }
  if (echo) {
    // The debug and standard-output copies carry no time stamp.
    write_all(STDERR_FILENO, text.data(), text.size());
    write_all(STDOUT_FILENO, text.data(), text.size());
  }
  if (path.empty()) return;
  const std::string line = stamped ? stamp() + text : text;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write() for the whole line; only a short write (full disk) is continued.
  write_all(fd, line.data(), line.size());
  ::close(fd);
}

void LogFile::log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlog(false, format, args);
  va_end(args);
}

void LogFile::log_stamped(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlog(true, format, args);
  va_end(args);
}

LogFile& LogFile::process_default() {
  // Never destroyed: threads still running at exit may log a last line.
  static auto* instance = new LogFile();
  return *instance;
}

}  // namespace vr

void SetLogFilePath(const char* path) { vr::LogFile::process_default().set_path(path ? path : ""); }

void LogToFile(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vr::LogFile::process_default().vlog(false, format, args);
  va_end(args);
}

void LogToFileStamped(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vr::LogFile::process_default().vlog(true, format, args);
  va_end(args);
}
