// The console's run-now request (see console_requests.h).
#include "tools/fakeagent/console_requests.h"

#include <cstdio>

namespace vr::fakeagent {

// Builds what a console needs to run a task at once: the task file's text, with one [Destination]
// line per machine id, and the event record that points to that file and carries the local date
// and time to the second. Neither function writes a file or sends anything.
std::string run_task_text(const std::string& template_name, const std::vector<uint32_t>& machines) {
  std::string text = "[Task]\nName\t= Run a program\nType\t= run\nTemplate\t= \"" + template_name +
                     "\"\n\n[LocalData]\nqCommID\t= 8100\n\n[Destination]\n";
  for (size_t i = 0; i < machines.size(); ++i) {
    char line[48];
    std::snprintf(line, sizeof(line), "%04zu\t= %08X\n", i, machines[i]);
    text += line;
  }
  return text;
}

proto::SchedCreate run_now_request(const std::string& task_file_path, const std::string& name, std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  proto::SchedCreate c;
  c.event.day = static_cast<uint32_t>(tm.tm_mday);
  // tm counts months from 0 and years from 1900: September 2007 is held as 8 and 107.
  c.event.month = static_cast<uint32_t>(tm.tm_mon + 1);
  c.event.year = static_cast<uint32_t>(tm.tm_year + 1900);
  c.event.hour = static_cast<uint32_t>(tm.tm_hour);
  c.event.minute = static_cast<uint32_t>(tm.tm_min);
  c.event.second = static_cast<uint32_t>(tm.tm_sec);
  c.event.kind = 1;
  c.event.flags = 0xC10;
  c.event.name = name;
  c.event.description = "Run now";
  c.task_file_path = task_file_path;
  return c;
}

}  // namespace vr::fakeagent
