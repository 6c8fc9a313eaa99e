// The agent's messages to the person at the machine (task start and end
// messages, the "messagebox" task). A service has no desktop: a notice is a log
// line, a line appended to the notices file, and, when configured, a program
// started with the notice (for a desktop notification). Never modal: showing a
// notice never waits for anyone.
//
// Notices file: one line per notice, "%d.%m.%Y, %H:%M:%S<TAB>kind<TAB>text" with
// line ends in the text written as "\n"; kind is "warning", "information" or
// "critical".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace vr {
class LogFile;
class Clock;
}

namespace vr::agent::tasks {

enum class NoticeKind { kWarning, kInformation, kCritical };

const char* notice_kind_name(NoticeKind kind);

struct NotifierConfig {
  std::string notices_path;  // empty: no notices file
  std::string command;       // empty: none; else started as {command, kind, text}
};

class Notifier {
 public:
  Notifier(NotifierConfig config, LogFile* log, const Clock* clock);
  void show(NoticeKind kind, const std::string& text);

 private:
  const NotifierConfig config_;
  LogFile* log_;
  const Clock* clock_;
  std::mutex mu_;  // one notice at a time in the notices file
};

}  // namespace vr::agent::tasks
