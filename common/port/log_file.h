// The program log writer.
//
// A LogFile appends one line per call to its file: the text is formatted, a
// "\n" added when it does not end with one, and the whole line goes to the
// file in one write() on a descriptor opened with O_APPEND for that call, so
// lines of several threads or processes never mix, and the log can be read,
// moved or deleted while the program runs. log_stamped() prefixes the file's
// copy with the local time as "%d.%m.%Y, %H:%M:%S : ". With echo on, the line
// (without the prefix) also goes to standard output and the debug output.
//
// Texts are formatted into 10240 bytes; a longer text is cut (on a UTF-8
// character boundary) to fit with its line end, never overflowing.
// Failures to open or write the file are not reported, as callers expect.
//
// SetLogFilePath / LogToFile / LogToFileStamped are the programs' free
// functions over one process-default LogFile; a process that hosts several
// agents gives each its own LogFile instead.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

namespace vr {

class LogFile {
 public:
  // The formatting buffer, line end and terminator included.
  static constexpr size_t kBufferSize = 10240;

  explicit LogFile(std::string path = {}, bool echo = true);

  void set_path(std::string path);
  std::string path() const;
  void set_echo(bool echo);
  // Replaces the source of the time stamp (tests); default std::time.
  void set_time_source(std::function<std::time_t()> now);

  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void log_stamped(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vlog(bool stamped, const char* format, va_list args);

  // The line as it goes to the file (for tests and tools): formatted, cut,
  // line end added, stamped when asked.
  std::string make_line(bool stamped, const char* format, va_list args) const;

  // The process-default log behind the free functions.
  static LogFile& process_default();

 private:
  static std::string format_text(const char* format, va_list args);
  std::string stamp() const;

  mutable std::mutex mutex_;  // guards the settings below, not the writes
  std::string path_;
  bool echo_;
  std::function<std::time_t()> now_;
};

}  // namespace vr

// Copies the path into the process-default log.
void SetLogFilePath(const char* path);
void LogToFile(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogToFileStamped(const char* format, ...) __attribute__((format(printf, 1, 2)));
